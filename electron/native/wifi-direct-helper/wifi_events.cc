#include "wifi_events.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

std::string EscapeJsonControl(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        switch (b) {
            case 0x22:
                out += "\\\"";
                break;
            case 0x5C:
                out += "\\\\";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0D:
                out += "\\r";
                break;
            case 0x09:
                out += "\\t";
                break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += "\\u00";
                    out += digits[b >> 4];
                    out += digits[b & 15];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string WifiEventLine(std::string_view name, std::string_view detail) {
    std::string line = "{\"event\":\"";
    line += name;
    line += '"';
    if (!detail.empty()) {
        line += ",\"detail\":\"";
        line += EscapeJsonControl(detail);
        line += '"';
    }
    line += "}\n";
    return line;
}

namespace {

// Status, connection and disconnection handlers write from their own threads: one lock per line
// keeps each line whole. Never destroyed, as detached workers may write during exit.
std::mutex& OutputMutex() {
    static auto* outputMutex = new std::mutex();
    return *outputMutex;
}

void WriteLine(std::string_view name, std::string_view detail) {
    std::string line = WifiEventLine(name, detail);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void EmitWifiEvent(std::string_view name, std::string_view detail) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    WriteLine(name, detail);
}

void EndWithWifiEvent(std::string_view name, std::string_view detail, unsigned exitCode) {
    OutputMutex().lock();  // never released: the process ends under it
    WriteLine(name, detail);
    TerminateProcess(GetCurrentProcess(), exitCode);
    std::_Exit(int(exitCode));  // TerminateProcess on the own process does not return
}
