// The Wi-Fi Direct helper's outside input: its command line (arguments separated by NUL bytes,
// read as UTF-8) and its standard-input lines. The payload must keep its shape whatever comes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <winrt/base.h>

#include "advertisement.h"
#include "wifi_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::wstring> args{L"OrvendeliaWifiDirect"};
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        args.push_back(std::wstring(winrt::to_hstring(input.substr(start, end - start))));
        start = end + 1;
    }
    std::vector<const wchar_t*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    WifiOptions options = ParseWifiArguments(int(argv.size()), argv.data());
    std::vector<uint8_t> payload = AdvertisementPayload(options);
    if (payload.size() < 14 || payload.size() > 134 || payload[12] > 1 ||
        payload.size() != 14u + payload[13] || (payload[12] == 0 && payload[13] != 0))
        std::abort();

    // Each line as a command; its escaped form as an event detail.
    start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view lineText = input.substr(start, end - start);
        IsStopCommand(lineText);
        std::string line = WifiEventLine("pin", lineText);
        for (size_t i = 0; i + 1 < line.size(); i++) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 0x20 || c == 0x7F) std::abort();  // a raw control byte would break the line
        }
        start = end + 1;
    }
    return 0;
}
