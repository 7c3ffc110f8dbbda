// Whether the client connected to the agent's pipe is the installed application's main process
// of the console user, in the agent's session, signed by the service's signer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The text a signing certificate's display name must contain (upper case).
inline constexpr const wchar_t* kPublisherText = L"ORVENDELIA SOFTWARE";

bool verifyPipeClient(HANDLE pipe, HANDLE consoleUserToken, DWORD agentSession);
// Every check after the client's process id is known.
bool verifyClientProcess(DWORD clientProcessId, HANDLE consoleUserToken, DWORD agentSession);
bool readProcessCommandLine(HANDLE process);
bool isMainProcessCommandLine(const std::wstring& commandLine);
std::vector<uint8_t> readSignerSubject(const std::wstring& path);
