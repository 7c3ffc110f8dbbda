// The command line, the standard-input commands and the vendor information element's payload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct WifiOptions {
    bool signedIn = false;
    std::string machineId;  // UTF-8 bytes
};

// Reads the arguments after the program name: "--signed-in=1" exactly, "--machine-id=" and
// its rest (the last one wins); every other argument is ignored.
WifiOptions ParseWifiArguments(int argc, const wchar_t* const* argv);

// The element's value: "ORVENDELIA", version 2, 0, the signed-in flag, the id's length and the
// id (only when signed in, at most its first 120 bytes).
std::vector<uint8_t> AdvertisementPayload(const WifiOptions& options);

// The organisation identifier and type of the element.
inline constexpr uint8_t kAdvertisementOui[3] = {0xFA, 0x5A, 0xD1};
inline constexpr uint8_t kAdvertisementOuiType = 1;

// True for a standard-input line that ends the program: "stop" or "quit" once trailing
// carriage returns and blanks are removed.
bool IsStopCommand(std::string_view line);
