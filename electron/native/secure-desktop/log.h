// The agent's and the service's log: the protected log file, the debugger and the Application
// event log.
#pragma once

void logLine(const wchar_t* message);
