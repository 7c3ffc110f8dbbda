// The helper's event lines on standard output: {"event":"name"} or {"event":"name","detail":"..."}.
#pragma once

#include <string>
#include <string_view>

// JSON string escaping of UTF-8 text: quotation mark, backslash, line feed, carriage return and
// tab with their backslash forms, every other control byte and 0x7F as \u00XX; all else as is.
std::string EscapeJsonControl(std::string_view text);

// The whole line for an event (with its line feed), as EmitWifiEvent writes it.
std::string WifiEventLine(std::string_view name, std::string_view detail);

// Writes one event line and flushes. Safe from any thread: lines never mix.
void EmitWifiEvent(std::string_view name, std::string_view detail = {});

// Writes the program's last event line and ends the process with `exitCode` (TerminateProcess on
// the own process), holding the lines' lock until the end: a status handler or a connection
// worker still running can write nothing after it.
[[noreturn]] void EndWithWifiEvent(std::string_view name, std::string_view detail,
                                   unsigned exitCode);
