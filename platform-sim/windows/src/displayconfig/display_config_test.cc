// The display configuration: queries in both mode-index encodings, names, applying and refusing
// layouts, the database, and what the monitor functions see afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_sim/control.h"

namespace {

using Json = simctl::Json;

// A primary display, a second one to its right and a virtual display at the far right.
Json threeDisplays() {
    // Rects run left, top, right, bottom, side by side from the origin: DISPLAY2 spans x 1920 to
    // 3200 (1280x1024) and DISPLAY3 spans 3200 to 4480 (1280x720). DISPLAY3 lists the modes
    // 1280x720 and 1920x1080, which lets the tests make it 1920x1080 and refuse a width of 1000.
    Json d = simctl::defaultDescription();
    d["monitors"] = Json::parse(R"([
        { "name": "\\\\.\\DISPLAY1", "rect": [0, 0, 1920, 1080], "work": [0, 0, 1920, 1040],
          "primary": true, "friendlyName": "DELL U2720Q", "outputTechnology": "displayport" },
        { "name": "\\\\.\\DISPLAY2", "rect": [1920, 0, 3200, 1024], "refreshHz": 75,
          "outputTechnology": "internal" },
        { "name": "\\\\.\\DISPLAY3", "rect": [3200, 0, 4480, 720], "friendlyName": "Orvendelia Virtual",
          "devicePath": "\\\\?\\DISPLAY#QZX0000#1&2&0&UID256#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
          "outputTechnology": "indirectVirtual",
          "modes": [{"width": 1280, "height": 720}, {"width": 1920, "height": 1080}] }])");
    return d;
}

// A queried configuration, with both arrays trimmed to what QueryDisplayConfig reported.
struct Config {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

// The usual two-step query: sizes first, then the query into arrays of those sizes. It uses EXPECT
// rather than ASSERT because gtest's fatal assertions work only in functions returning void.
Config query(UINT32 flags) {
    UINT32 np = 0, nm = 0;
    EXPECT_EQ(GetDisplayConfigBufferSizes(flags, &np, &nm), ERROR_SUCCESS);
    Config c{std::vector<DISPLAYCONFIG_PATH_INFO>(np), std::vector<DISPLAYCONFIG_MODE_INFO>(nm)};
    EXPECT_EQ(QueryDisplayConfig(flags, &np, c.paths.data(), &nm, c.modes.data(), nullptr),
              ERROR_SUCCESS);
    // The query writes back how many entries it filled, which may be fewer than were sized.
    c.paths.resize(np);
    c.modes.resize(nm);
    return c;
}

std::wstring gdiName(const DISPLAYCONFIG_PATH_INFO& p) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
    // The header names the source by adapter LUID and id, exactly as a queried path carries them.
    name.header = {DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, sizeof name, p.sourceInfo.adapterId,
                   p.sourceInfo.id};
    EXPECT_EQ(DisplayConfigGetDeviceInfo(&name.header), ERROR_SUCCESS);
    return name.viewGdiDeviceName;
}

// The desktop as the monitor functions see it, in enumeration order. Each monitor appears as
// device@left,top with * on the primary, such as \\.\DISPLAY2@1920,0.
std::vector<std::wstring> desktop() {
    std::vector<std::wstring> names;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFOEXW info{};
            info.cbSize = sizeof info;
            GetMonitorInfoW(m, &info);
            auto* out = reinterpret_cast<std::vector<std::wstring>*>(data);
            out->push_back(std::wstring(info.szDevice) + L"@" +
                           std::to_wstring(info.rcMonitor.left) + L"," +
                           std::to_wstring(info.rcMonitor.top) +
                           (info.dwFlags & MONITORINFOF_PRIMARY ? L"*" : L""));
            return TRUE;
        },
        LPARAM(&names));
    return names;
}

// Three displays give 3 paths of 2 modes each, or 3 modes each when the query is virtual-mode
// aware. Each path's indices must land on a mode of the right type.
TEST(DisplayConfig, ActivePathsInBothModeIndexEncodings) {
    simctl::ScopedMachine machine(threeDisplays());
    Config plain = query(QDC_ONLY_ACTIVE_PATHS);
    ASSERT_EQ(plain.paths.size(), 3u);
    ASSERT_EQ(plain.modes.size(), 6u);
    Config aware = query(QDC_ONLY_ACTIVE_PATHS | QDC_VIRTUAL_MODE_AWARE);
    ASSERT_EQ(aware.modes.size(), 9u);
    for (size_t i = 0; i < 3; i++) {
        const auto& p = plain.paths[i];
        EXPECT_EQ(p.flags, UINT32(DISPLAYCONFIG_PATH_ACTIVE));
        const auto& source = plain.modes[p.sourceInfo.modeInfoIdx];
        EXPECT_EQ(source.infoType, DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE);
        EXPECT_EQ(source.id, p.sourceInfo.id);
        EXPECT_EQ(plain.modes[p.targetInfo.modeInfoIdx].infoType,
                  DISPLAYCONFIG_MODE_INFO_TYPE_TARGET);

        const auto& a = aware.paths[i];
        EXPECT_EQ(a.flags,
                  UINT32(DISPLAYCONFIG_PATH_ACTIVE | DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE));
        EXPECT_EQ(aware.modes[a.sourceInfo.sourceModeInfoIdx].infoType,
                  DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE);
        EXPECT_EQ(aware.modes[a.targetInfo.targetModeInfoIdx].infoType,
                  DISPLAYCONFIG_MODE_INFO_TYPE_TARGET);
        EXPECT_EQ(aware.modes[a.targetInfo.desktopModeInfoIdx].infoType,
                  DISPLAYCONFIG_MODE_INFO_TYPE_DESKTOP_IMAGE);
        // The halves share the word the plain index uses: low half first.
        EXPECT_EQ(a.sourceInfo.modeInfoIdx & 0xffff, a.sourceInfo.cloneGroupId);
        // For the third path the aware indices are source 6, target 7 and desktop 8 in clone group
        // 2, so modeInfoIdx reads (6 << 16) | 2.
        EXPECT_EQ(a.sourceInfo.modeInfoIdx >> 16, a.sourceInfo.sourceModeInfoIdx);
    }
    // DISPLAY2's rect, 1920 to 3200 by 0 to 1024, gives a 1280x1024 source at x 1920, and its 75
    // Hz reads back as 75000/1000.
    const auto& second = plain.modes[plain.paths[1].sourceInfo.modeInfoIdx].sourceMode;
    EXPECT_EQ(second.position.x, 1920);
    EXPECT_EQ(second.width, 1280u);
    EXPECT_EQ(second.height, 1024u);
    EXPECT_EQ(plain.paths[1].targetInfo.refreshRate.Numerator /
                  plain.paths[1].targetInfo.refreshRate.Denominator,
              75u);
    EXPECT_EQ(plain.paths[1].targetInfo.outputTechnology, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL);
    EXPECT_EQ(gdiName(plain.paths[2]), L"\\\\.\\DISPLAY3");

    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    // 420 is the size the simulation requires of a target-name request, whatever this build's
    // struct size.
    target.header = {DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, 420,
                     plain.paths[2].targetInfo.adapterId, plain.paths[2].targetInfo.id};
    ASSERT_EQ(DisplayConfigGetDeviceInfo(&target.header), ERROR_SUCCESS);
    EXPECT_STREQ(target.monitorFriendlyDeviceName, L"Orvendelia Virtual");
    // The device path comes back whole: its #-delimited segment starts right after the 11
    // characters \\?\DISPLAY.
    EXPECT_EQ(std::wstring(target.monitorDevicePath).find(L"#QZX0000#"), 11u);
    EXPECT_EQ(target.outputTechnology, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INDIRECT_VIRTUAL);

    // Too small a request, an unknown target, a request that is not modelled.
    target.header.size = 419;
    EXPECT_EQ(DisplayConfigGetDeviceInfo(&target.header), ERROR_INSUFFICIENT_BUFFER);
    target.header.size = 420;
    // With the size correct again, id 77 matches no display's target.
    target.header.id = 77;
    EXPECT_EQ(DisplayConfigGetDeviceInfo(&target.header), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DisplayConfigGetDeviceInfo(nullptr), ERROR_INVALID_PARAMETER);
}

TEST(DisplayConfig, QueryRefusesArraysSizedBeforeTheConfigurationGrew) {
    Json d = threeDisplays();
    // With the third display inactive, the sizes come back as 2 paths and 4 modes.
    d["monitors"][2]["active"] = false;
    simctl::ScopedMachine machine(d);
    UINT32 np = 0, nm = 0;
    ASSERT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &np, &nm), ERROR_SUCCESS);
    ASSERT_EQ(np, 2u);
    // Another program turns the third display on in between.
    simctl::setLive("/monitors/2", Json{{"active", true}});
    // The arrays keep the old sizes, now one path and two modes short, so the query must refuse
    // them.
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(np);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(nm);
    EXPECT_EQ(
        QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &np, paths.data(), &nm, modes.data(), nullptr),
        ERROR_INSUFFICIENT_BUFFER);
    // Flags it does not know, or several kinds at once.
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS | QDC_ALL_PATHS, &np, &nm),
              ERROR_INVALID_PARAMETER);
    // 0x1000 is not a query flag the simulation knows.
    EXPECT_EQ(GetDisplayConfigBufferSizes(0x1000 | QDC_ONLY_ACTIVE_PATHS, &np, &nm),
              ERROR_INVALID_PARAMETER);
}

TEST(DisplayConfig, OnlyOneDisplayThenTheSavedConfigurationBack) {
    simctl::ScopedMachine machine(threeDisplays());
    Config before = query(QDC_ONLY_ACTIVE_PATHS | QDC_VIRTUAL_MODE_AWARE);
    Config work = before;
    // Only DISPLAY3's source mode changes: it moves to the origin at 1920x1080, one of the modes
    // it lists.
    auto& virt = work.modes[work.paths[2].sourceInfo.sourceModeInfoIdx].sourceMode;
    virt.position = {0, 0};
    virt.width = 1920;
    virt.height = 1080;
    const UINT32 validate =
        SDC_VALIDATE | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE;
    const UINT32 apply =
        SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_VIRTUAL_MODE_AWARE;
    // A single path goes in with the full mode array, so its indices still point at the right
    // modes; the other two displays are simply absent from the layout.
    ASSERT_EQ(
        SetDisplayConfig(1, &work.paths[2], UINT32(work.modes.size()), work.modes.data(), validate),
        ERROR_SUCCESS);
    EXPECT_EQ(desktop().size(), 3u) << "validation changes nothing";
    ASSERT_EQ(
        SetDisplayConfig(1, &work.paths[2], UINT32(work.modes.size()), work.modes.data(), apply),
        ERROR_SUCCESS);
    // DISPLAY3, now alone at the origin, is the primary, and the virtual screen is its 1920 pixels
    // wide.
    EXPECT_EQ(desktop(), std::vector<std::wstring>{L"\\\\.\\DISPLAY3@0,0*"});
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1920);
    EXPECT_EQ(query(QDC_ONLY_ACTIVE_PATHS).paths.size(), 1u);

    // Applying the configuration queried at the start puts all three displays back where they
    // were.
    ASSERT_EQ(SetDisplayConfig(UINT32(before.paths.size()), before.paths.data(),
                               UINT32(before.modes.size()), before.modes.data(), apply),
              ERROR_SUCCESS);
    EXPECT_EQ(desktop(),
              (std::vector<std::wstring>{L"\\\\.\\DISPLAY1@0,0*", L"\\\\.\\DISPLAY2@1920,0",
                                         L"\\\\.\\DISPLAY3@3200,0"}));
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL), &info);
    EXPECT_EQ(info.rcWork.bottom, 1040) << "the work area keeps its task bar";

    // Three records: the validation, with no applied layout; the one-display apply, whose layout
    // has one entry; and the restore.
    auto journal = simctl::journal("display");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["flags"], validate);
    EXPECT_FALSE(journal[0].contains("applied"));
    EXPECT_EQ(journal[1]["layout"].size(), 1u);
}

TEST(DisplayConfig, TheDatabaseHoldsWhatWasSavedElseTheBootLayout) {
    simctl::ScopedMachine machine(threeDisplays());
    const UINT32 fromDatabase = SDC_APPLY | SDC_USE_DATABASE_CURRENT;
    Config c = query(QDC_ONLY_ACTIVE_PATHS);
    // Move the second display below the first, without saving: the database still has boot.
    auto& second = c.modes[c.paths[1].sourceInfo.modeInfoIdx].sourceMode;
    // DISPLAY2, 1280x1024, moves to sit directly below DISPLAY1, whose bottom edge is 1080.
    second.position = {0, 1080};
    const UINT32 apply = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES;
    ASSERT_EQ(SetDisplayConfig(UINT32(c.paths.size()), c.paths.data(), UINT32(c.modes.size()),
                               c.modes.data(), apply),
              ERROR_SUCCESS);
    EXPECT_EQ(desktop()[1], L"\\\\.\\DISPLAY2@0,1080");
    // With nothing saved, the database's current layout is the boot one, which puts DISPLAY2 back
    // at 1920,0.
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, fromDatabase), ERROR_SUCCESS);
    EXPECT_EQ(desktop()[1], L"\\\\.\\DISPLAY2@1920,0");
    // Saved, it comes back from the database.
    ASSERT_EQ(SetDisplayConfig(UINT32(c.paths.size()), c.paths.data(), UINT32(c.modes.size()),
                               c.modes.data(), apply | SDC_SAVE_TO_DATABASE),
              ERROR_SUCCESS);
    // A supplied configuration with no paths is refused by layoutOf before anything changes.
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr,
                               SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES),
              ERROR_INVALID_PARAMETER);
    // DISPLAY2 is at 0,1080 from the saved apply. Moving it back to 1920,0 without saving and then
    // applying the database restores the saved position.
    Config again = query(QDC_ONLY_ACTIVE_PATHS);
    again.modes[again.paths[1].sourceInfo.modeInfoIdx].sourceMode.position = {1920, 0};
    ASSERT_EQ(SetDisplayConfig(UINT32(again.paths.size()), again.paths.data(),
                               UINT32(again.modes.size()), again.modes.data(), apply),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, fromDatabase), ERROR_SUCCESS);
    EXPECT_EQ(desktop()[1], L"\\\\.\\DISPLAY2@0,1080");
    // The database is the machine's: another process would see it too.
    EXPECT_TRUE(simctl::liveState("displayDatabase").contains("layouts"));
}

TEST(DisplayConfig, TheDatabaseKeepsOneLayoutForEachSetOfConnectedDisplays) {
    simctl::ScopedMachine machine(threeDisplays());
    const UINT32 save =
        SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES | SDC_SAVE_TO_DATABASE;
    const UINT32 fromDatabase = SDC_APPLY | SDC_USE_DATABASE_CURRENT;
    // Saves the desktop with the second display's source at `at`.
    auto saveWithSecondAt = [&](POINTL at) {
        Config c = query(QDC_ONLY_ACTIVE_PATHS);
        c.modes[c.paths[1].sourceInfo.modeInfoIdx].sourceMode.position = at;
        ASSERT_EQ(SetDisplayConfig(UINT32(c.paths.size()), c.paths.data(), UINT32(c.modes.size()),
                                   c.modes.data(), save),
                  ERROR_SUCCESS);
    };
    auto second = [] { return desktop()[1]; };
    saveWithSecondAt({0, 1080});
    // The virtual display goes: nothing was saved for the two that are left, which get the
    // layout they booted with; then one is saved for them.
    simctl::setLive("/monitors/2", Json{{"removed", true}});
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, fromDatabase), ERROR_SUCCESS);
    EXPECT_EQ(second(), L"\\\\.\\DISPLAY2@1920,0");
    // At -1280 to 0, DISPLAY2 sits left of DISPLAY1 and touches it at x = 0.
    saveWithSecondAt({-1280, 0});
    // Back with all three, their own layout comes back; without the third, the other one.
    simctl::setLive("/monitors/2", Json{{"removed", false}});
    // Reconnecting the third display selects the three-display entry saved first, not the
    // two-display one saved last.
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, fromDatabase), ERROR_SUCCESS);
    EXPECT_EQ(desktop().size(), 3u);
    EXPECT_EQ(second(), L"\\\\.\\DISPLAY2@0,1080");
    simctl::setLive("/monitors/2", Json{{"removed", true}});
    ASSERT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, fromDatabase), ERROR_SUCCESS);
    EXPECT_EQ(second(), L"\\\\.\\DISPLAY2@-1280,0");
    // One layout for three displays and one for two.
    EXPECT_EQ(simctl::liveState("displayDatabase")["layouts"].size(), 2u);
}

TEST(DisplayConfig, ImpossibleOrMalformedConfigurationsAreRefusedAndChangeNothing) {
    simctl::ScopedMachine machine(threeDisplays());
    const UINT32 apply = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_ALLOW_CHANGES;
    struct Case {
        const char* what;
        void (*change)(Config&, UINT32& flags);
        LONG want;
    };
    const Case cases[] = {
        {"overlapping displays",
         [](Config& c, UINT32&) {
             // x 1900 puts DISPLAY2's left edge 20 pixels inside DISPLAY1, which ends at 1920.
             c.modes[c.paths[1].sourceInfo.modeInfoIdx].sourceMode.position.x = 1900;
         },
         ERROR_INVALID_PARAMETER},
        {"no display at the origin",
         [](Config& c, UINT32&) {
             for (auto& m : c.modes) {
                 if (m.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE)
                     m.sourceMode.position.x += 10;
             }
         },
         ERROR_INVALID_PARAMETER},
        {"a size the display cannot show",
         [](Config& c, UINT32&) {
             // DISPLAY3 lists only 1280x720 and 1920x1080, so this is the one case refused as
             // unsupportedMode.
             c.modes[c.paths[2].sourceInfo.modeInfoIdx].sourceMode.width = 1000;
         },
         ERROR_BAD_CONFIGURATION},
        {"a mode index past the array",
         [](Config& c, UINT32&) { c.paths[0].sourceInfo.modeInfoIdx = 40; },
         ERROR_INVALID_PARAMETER},
        {"a target mode where the source's belongs",
         [](Config& c, UINT32&) {
             // A target mode in the source slot has the wrong type, so modeAt refuses it.
             c.paths[0].sourceInfo.modeInfoIdx = c.paths[0].targetInfo.modeInfoIdx;
         },
         ERROR_INVALID_PARAMETER},
        {"an unknown target", [](Config& c, UINT32&) { c.paths[1].targetInfo.id = 9; },
         ERROR_INVALID_PARAMETER},
        {"one target twice", [](Config& c, UINT32&) { c.paths[1] = c.paths[0]; },
         ERROR_INVALID_PARAMETER},
        {"virtual-mode indices without the flag",
         [](Config& c, UINT32&) { c.paths[0].flags |= DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE; },
         ERROR_INVALID_PARAMETER},
        {"no source mode and no changes allowed",
         [](Config& c, UINT32& flags) {
             // Without a source mode and without SDC_ALLOW_CHANGES, the system may not choose a
             // mode.
             c.paths[0].sourceInfo.modeInfoIdx = DISPLAYCONFIG_PATH_MODE_IDX_INVALID;
             flags &= ~UINT32(SDC_ALLOW_CHANGES);
         },
         ERROR_BAD_CONFIGURATION},
        {"every path inactive",
         [](Config& c, UINT32&) {
             // Skipping every path leaves an empty layout for checkLayout.
             for (auto& p : c.paths) p.flags = 0;
         },
         ERROR_INVALID_PARAMETER},
        {"apply and validate at once", [](Config&, UINT32& flags) { flags |= SDC_VALIDATE; },
         ERROR_INVALID_PARAMETER},
        {"supplied and a topology at once",
         [](Config&, UINT32& flags) { flags |= SDC_TOPOLOGY_EXTEND; }, ERROR_INVALID_PARAMETER},
    };
    // Each case starts from a new query, since each one alters its own copy. After every refusal
    // the desktop must still show all three displays.
    for (const auto& c : cases) {
        Config config = query(QDC_ONLY_ACTIVE_PATHS);
        UINT32 flags = apply;
        c.change(config, flags);
        EXPECT_EQ(SetDisplayConfig(UINT32(config.paths.size()), config.paths.data(),
                                   UINT32(config.modes.size()), config.modes.data(), flags),
                  c.want)
            << c.what;
        EXPECT_EQ(desktop().size(), 3u) << c.what;
    }
    EXPECT_EQ(simctl::liveState("monitors"), Json()) << "nothing was written";
}

TEST(DisplayConfig, ProcessesOfOtherSessionsHaveNoAccess) {
    Json d = threeDisplays();
    // Session 1 starts at the console, and the first query succeeding shows the test process has
    // console access there.
    d["sessions"] = Json::parse(
        R"([{ "id": 1, "user": "user", "console": true }, { "id": 2, "user": "user" }])");
    simctl::ScopedMachine machine(d);
    Config c = query(QDC_ONLY_ACTIVE_PATHS);
    // Moving the console to session 2 denies reading as well as setting.
    simctl::setLive("/sessions/console", 2);
    UINT32 np = 0, nm = 0;
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &np, &nm), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT),
              ERROR_ACCESS_DENIED);
}

TEST(DisplayConfig, ALockedSessionHasNoAccessUntilItIsUnlocked) {
    simctl::ScopedMachine machine(threeDisplays());
    UINT32 np = 0, nm = 0;
    // A locked console session refuses both calls; unlocking restores them with no other change.
    simctl::setSessionLocked(true);
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &np, &nm), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT),
              ERROR_ACCESS_DENIED);
    simctl::setSessionLocked(false);
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &np, &nm), ERROR_SUCCESS);
    EXPECT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT),
              ERROR_SUCCESS);
}

TEST(DisplayConfig, InjectedFailuresReturnTheirCode) {
    simctl::ScopedMachine machine(threeDisplays());
    // The fault fires on the next SetDisplayConfig call only; the call after it runs normally and
    // succeeds.
    simctl::injectFault("SetDisplayConfig", 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT),
              ERROR_GEN_FAILURE);
    EXPECT_EQ(SetDisplayConfig(0, nullptr, 0, nullptr, SDC_APPLY | SDC_USE_DATABASE_CURRENT),
              ERROR_SUCCESS);
}

}  // namespace
