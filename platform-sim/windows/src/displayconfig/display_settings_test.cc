// Display settings: the display devices, their mode lists, and mode changes that test, apply,
// store and restore, as the monitor functions then see them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_sim/control.h"
#include "test_util.h"

namespace {

using Json = simctl::Json;

// A primary display with several rates and a 16-bit mode, and a portrait display to its right.
Json twoDisplays() {
    // The default machine is kept and only its monitor list is replaced. DISPLAY2's rect of
    // 1920..3000 by 0..1920 makes it 1080 wide and 1920 tall, turned 90 degrees.
    Json d = simctl::defaultDescription();
    d["monitors"] = Json::parse(R"([
        { "name": "\\\\.\\DISPLAY1", "rect": [0, 0, 1920, 1080], "primary": true,
          "friendlyName": "DELL U2720Q",
          "modes": [{"width": 1920, "height": 1080, "refreshHz": 60},
                    {"width": 1920, "height": 1080, "refreshHz": 144},
                    {"width": 1280, "height": 720, "refreshHz": 60},
                    {"width": 800, "height": 600, "refreshHz": 60, "bitsPerPixel": 16}] },
        { "name": "\\\\.\\DISPLAY2", "rect": [1920, 0, 3000, 1920], "rotation": 90, "active": true }])");
    return d;
}

// Only dmSize is set. The functions refuse a smaller size, and with dmFields 0 a change takes
// every value from the display's current setting.
DEVMODEW emptyMode() {
    DEVMODEW m{};
    m.dmSize = sizeof m;
    return m;
}

// Walks all monitors and matches szDevice exactly, which is case-sensitive, unlike the device
// lookup. If no monitor matches, the result is an all-zero RECT.
RECT monitorRect(const wchar_t* device) {
    struct Find {
        const wchar_t* name;
        RECT rect;
    } find{device, {}};
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Find*>(data);
            MONITORINFOEXW info{};
            info.cbSize = sizeof info;
            GetMonitorInfoW(m, &info);
            if (std::wstring(info.szDevice) == f->name) f->rect = info.rcMonitor;
            return TRUE;
        },
        LPARAM(&find));
    return find.rect;
}

TEST(DisplaySettings, DevicesAreTheDisplaysAndTheirMonitors) {
    Json d = twoDisplays();
    // Turning DISPLAY2 off shows that a connected display is still listed as a device, only with
    // no state flags.
    d["monitors"][1]["active"] = false;
    simctl::ScopedMachine machine(d);
    DISPLAY_DEVICEW dev{};
    dev.cb = sizeof dev;
    ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 0, &dev, 0));
    EXPECT_STREQ(dev.DeviceName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(dev.StateFlags,
              DWORD(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
    ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 1, &dev, 0));
    EXPECT_STREQ(dev.DeviceName, L"\\\\.\\DISPLAY2");
    EXPECT_EQ(dev.StateFlags, 0u);  // connected, not on the desktop
    EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 2, &dev, 0));

    // The lower-case name still finds DISPLAY1. The flag makes DeviceID the device path instead of
    // the built ID.
    ASSERT_TRUE(EnumDisplayDevicesW(L"\\\\.\\display1", 0, &dev, EDD_GET_DEVICE_INTERFACE_NAME));
    EXPECT_STREQ(dev.DeviceName, L"\\\\.\\DISPLAY1\\Monitor0");
    EXPECT_STREQ(dev.DeviceString, L"DELL U2720Q");
    EXPECT_EQ(std::wstring(dev.DeviceID).rfind(L"\\\\?\\DISPLAY#", 0), 0u);
    EXPECT_EQ(dev.StateFlags, DWORD(DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED));
    // Index 1 has no monitor, and an unknown display finds none.
    EXPECT_FALSE(EnumDisplayDevicesW(L"\\\\.\\DISPLAY1", 1, &dev, 0));
    EXPECT_FALSE(EnumDisplayDevicesW(L"\\\\.\\DISPLAY9", 0, &dev, 0));
    // cb of 10 is below the DeviceID offset, so the call fails before any field is written.
    dev.cb = 10;
    EXPECT_FALSE(EnumDisplayDevicesW(nullptr, 0, &dev, 0));
}

// A monitor's name comes back as UTF-16 (a character beyond U+FFFF is a pair), and a device
// name holding a unit above 0xFFFF names no device.
TEST(DisplaySettings, NamesAreUtf16) {
    Json d = twoDisplays();
    // The friendly name holds a character beyond U+FFFF and must come back as a surrogate pair.
    d["monitors"][0]["friendlyName"] = std::string("Face ") + kEmojiUtf8;
    simctl::ScopedMachine machine(d);
    DISPLAY_DEVICEW dev{};
    dev.cb = sizeof dev;
    ASSERT_TRUE(EnumDisplayDevicesW(L"\\\\.\\DISPLAY1", 0, &dev, 0));
    EXPECT_EQ(std::wstring(dev.DeviceString), L"Face " + kWideEmoji);
    // The appended units make the name fail the UTF-16 check. All three functions then find no
    // device, and the change reports DISP_CHANGE_BADPARAM.
    const std::wstring bad = L"\\\\.\\DISPLAY1" + kNotUtf16;
    DEVMODEW mode = emptyMode();
    EXPECT_FALSE(EnumDisplayDevicesW(bad.c_str(), 0, &dev, 0));
    EXPECT_FALSE(EnumDisplaySettingsExW(bad.c_str(), ENUM_CURRENT_SETTINGS, &mode, 0));
    EXPECT_EQ(ChangeDisplaySettingsExW(bad.c_str(), nullptr, nullptr, 0, nullptr),
              DISP_CHANGE_BADPARAM);
}

TEST(DisplaySettings, ModesAreListedUnrotatedWithTheCurrentOrientation) {
    simctl::ScopedMachine machine(twoDisplays());
    DEVMODEW m = emptyMode();
    ASSERT_TRUE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &m, 0));
    EXPECT_EQ(m.dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(m.dmPelsWidth, 1920u);
    EXPECT_EQ(m.dmPelsHeight, 1080u);
    EXPECT_EQ(m.dmBitsPerPel, 32u);
    EXPECT_EQ(m.dmDisplayFrequency, 60u);
    std::vector<std::wstring> listed;
    // A null name means the primary display. The loop runs until the first index past the list
    // returns FALSE, so the order checked below is the description's order.
    for (DWORD i = 0; EnumDisplaySettingsExW(nullptr, i, &m, 0); i++) {
        listed.push_back(std::to_wstring(m.dmPelsWidth) + L"x" + std::to_wstring(m.dmPelsHeight) +
                         L"@" + std::to_wstring(m.dmDisplayFrequency) + L"/" +
                         std::to_wstring(m.dmBitsPerPel));
    }
    // The 16-bit mode is listed with its own depth, though a change asking for 16 bits is refused.
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"1920x1080@60/32", L"1920x1080@144/32",
                                                 L"1280x720@60/32", L"800x600@60/16"}));

    // The portrait display: its desktop is 1080 x 1920, its modes landscape, turned 90 degrees.
    ASSERT_TRUE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &m, 0));
    EXPECT_EQ(m.dmPelsWidth, 1080u);
    EXPECT_EQ(m.dmPelsHeight, 1920u);
    EXPECT_EQ(m.dmDisplayOrientation, DWORD(DMDO_90));
    EXPECT_EQ(m.dmPosition.x, 1920);
    // Mode 0 of the portrait display is the landscape size, still tagged DMDO_90.
    ASSERT_TRUE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY2", 0, &m, 0));
    EXPECT_EQ(m.dmPelsWidth, 1920u);
    EXPECT_EQ(m.dmPelsHeight, 1080u);
    EXPECT_EQ(m.dmDisplayOrientation, DWORD(DMDO_90));

    EXPECT_FALSE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY7", ENUM_CURRENT_SETTINGS, &m, 0));
    // Index 99 is past the four modes. A dmSize of 0 below is refused before the device is looked
    // up.
    EXPECT_FALSE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY1", 99, &m, 0));
    m.dmSize = 0;
    EXPECT_FALSE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY1", 0, &m, 0));
}

TEST(DisplaySettings, ChangesTestApplyAndReturnToTheStoredMode) {
    simctl::ScopedMachine machine(twoDisplays());
    DEVMODEW m = emptyMode();
    // No orientation or position is given, so both are taken from the current setting.
    m.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    m.dmPelsWidth = 1280;
    m.dmPelsHeight = 720;
    m.dmDisplayFrequency = 60;
    EXPECT_EQ(ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &m, nullptr, CDS_TEST, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    // CDS_TEST only validates, so the desktop keeps its 1920 width.
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY1").right, 1920);  // a test changes nothing

    // Flags 0 apply without storing. DISPLAY2 moves left to the new right edge, and SM_CXSCREEN
    // follows the primary display's width.
    ASSERT_EQ(ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &m, nullptr, 0, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    RECT r = monitorRect(L"\\\\.\\DISPLAY1");
    EXPECT_EQ(r.right, 1280);
    EXPECT_EQ(r.bottom, 720);
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY2").left, 1280);  // the neighbour follows the edge
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    DEVMODEW now = emptyMode();
    ASSERT_TRUE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &now, 0));
    EXPECT_EQ(now.dmPelsWidth, 1280u);
    // The dynamic change is not stored.
    ASSERT_TRUE(EnumDisplaySettingsExW(L"\\\\.\\DISPLAY1", ENUM_REGISTRY_SETTINGS, &now, 0));
    EXPECT_EQ(now.dmPelsWidth, 1920u);

    // A null mode returns to the stored 1920 x 1080, and DISPLAY2 moves back to 1920.
    ASSERT_EQ(ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", nullptr, nullptr, 0, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY1").right, 1920);
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY2").left, 1920);

    // A stored change is what the next restore returns to.
    ASSERT_EQ(ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", &m, nullptr,
                                       CDS_UPDATEREGISTRY | CDS_NORESET, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY1").right, 1920);
    ASSERT_EQ(ChangeDisplaySettingsExW(L"\\\\.\\DISPLAY1", nullptr, nullptr, 0, nullptr),
              DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY1").right, 1280);

    auto journal = simctl::journal("display");
    // Five calls were made, so there are five entries: test, apply, restore, store and restore.
    // Only the first lacks "applied".
    ASSERT_EQ(journal.size(), 5u);
    EXPECT_EQ(journal[0]["call"], "ChangeDisplaySettingsExW");
    EXPECT_FALSE(journal[0].contains("applied"));
    EXPECT_EQ(journal[1]["mode"]["width"], 1280);
    EXPECT_EQ(journal[1]["applied"], true);
}

TEST(DisplaySettings, RefusedChanges) {
    simctl::ScopedMachine machine(twoDisplays());
    DEVMODEW m = emptyMode();
    m.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    m.dmPelsWidth = 1024;
    m.dmPelsHeight = 768;
    struct Case {
        const wchar_t* device;
        DWORD fields;
        DWORD bits;
        HWND hwnd;
        DWORD flags;
        LONG result;
    } cases[] = {
        {L"\\\\.\\DISPLAY1", DM_PELSWIDTH | DM_PELSHEIGHT, 0, nullptr, CDS_TEST,
         DISP_CHANGE_BADMODE},
        {L"\\\\.\\DISPLAY1", DM_BITSPERPEL, 16, nullptr, CDS_TEST, DISP_CHANGE_BADMODE},
        {L"\\\\.\\DISPLAY1", 0, 0, HWND(1), CDS_TEST, DISP_CHANGE_BADPARAM},
        {L"\\\\.\\DISPLAY1", 0, 0, nullptr, CDS_NORESET, DISP_CHANGE_BADFLAGS},
        {L"\\\\.\\DISPLAY1", 0, 0, nullptr, 0x80, DISP_CHANGE_BADFLAGS},
        {L"\\\\.\\DISPLAY5", 0, 0, nullptr, 0, DISP_CHANGE_BADPARAM},
    };
    for (const auto& c : cases) {
        m.dmFields = c.fields;
        m.dmBitsPerPel = c.bits;
        EXPECT_EQ(ChangeDisplaySettingsExW(c.device, &m, c.hwnd, c.flags, nullptr), c.result)
            << c.fields << " " << c.flags;
    }
    // No refusal changed the desktop, yet each one was journaled.
    EXPECT_EQ(monitorRect(L"\\\\.\\DISPLAY1").right, 1920);
    EXPECT_EQ(simctl::journal("display").size(), std::size(cases));

    // With the fault injected, the call returns the injected code instead of doing its work.
    simctl::injectFault("ChangeDisplaySettingsExW", 1, DWORD(DISP_CHANGE_RESTART));
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr), DISP_CHANGE_RESTART);
}

}  // namespace
