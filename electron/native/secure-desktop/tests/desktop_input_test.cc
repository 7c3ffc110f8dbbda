// The agent's input as the rest of the desktop sees it, and which desktops it counts as secure,
// with the real agent over the real pipe: the shell's low-level hooks (this test process's) see
// the agent's input tagged, a key whose release the system refused is released later, and a
// desktop that a program of the user made is no secure desktop, whatever it is called.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../hostinput/injected_event_tag.h"
#include "agent_client.h"

namespace {

using namespace securetest;

const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x140000000);

// What the shell's keyboard and mouse hooks saw.
struct Seen {
    bool keyboard;
    DWORD message, vk, flags;
    uint64_t extraInfo;
};
std::mutex seenMutex;
std::vector<Seen> seen;
// Called by the keyboard hook for each key-down it sees, before the event goes on.
std::function<void(DWORD vk)> onKeyDown;

LRESULT CALLBACK keyboardHook(int code, WPARAM w, LPARAM l) {
    auto* k = reinterpret_cast<KBDLLHOOKSTRUCT*>(l);
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back({true, DWORD(w), k->vkCode, k->flags, k->dwExtraInfo});
    }
    if (w == WM_KEYDOWN && onKeyDown) onKeyDown(k->vkCode);
    return CallNextHookEx(nullptr, code, w, l);
}

LRESULT CALLBACK mouseHook(int code, WPARAM w, LPARAM l) {
    auto* m = reinterpret_cast<MSLLHOOKSTRUCT*>(l);
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back({false, DWORD(w), 0, m->flags, m->dwExtraInfo});
    }
    return CallNextHookEx(nullptr, code, w, l);
}

// The shell's input tap: low-level hooks on a thread of this process, on the user's desktop.
struct ShellHooks {
    std::atomic<DWORD> id{0};
    std::thread thread;
    ShellHooks() {
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.clear();
        }
        thread = std::thread([this] {
            HHOOK keys = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardHook, kModule, 0);
            HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, kModule, 0);
            id = GetCurrentThreadId();
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            }
            UnhookWindowsHookEx(mouse);
            UnhookWindowsHookEx(keys);
        });
        while (id == 0) std::this_thread::yield();
    }
    ~ShellHooks() {
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        thread.join();
        onKeyDown = nullptr;
    }
    static std::vector<Seen> events() {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen;
    }
};

class AgentDesktopInput : public ShellMachine {
  protected:
    // Beside the system's two desktops, one the system owns that lets the console user in.
    void SetUp() override {
        Json d = description();
        d["desktops"] = {
            {{"name", "Default"}, {"owner", "SY"}, {"sddl", "D:(A;;GA;;;SY)(A;;GA;;;IU)"}},
            {{"name", "Winlogon"},
             {"owner", "SY"},
             {"sddl", "D:(A;;GA;;;SY)"},
             {"picture", {{"kind", "solid"}, {"color", "#203870"}}}},
            {{"name", "Shared"},
             {"owner", "SY"},
             {"sddl", std::string("D:(A;;GA;;;SY)(A;;GA;;;") + kUser + ")"}}};
        start(d);
    }
};

// The shell's tap tells the agent's input from the person's by its tag: every event the agent
// injects on the user's desktop reaches the tap flagged as injected and tagged.
TEST_F(AgentDesktopInput, TheShellsHooksSeeTheAgentsInputTagged) {
    ShellHooks hooks;
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    c.send(frame(8, joined({keyRecord(0x42, 0), keyRecord(0x42, 1),
                            pointerRecord(kInputPixelPointer, 100, 100), buttonRecord(1, true),
                            buttonRecord(1, false)})));
    ASSERT_TRUE(eventually([] { return ShellHooks::events().size() >= 5; }))
        << ShellHooks::events().size();
    auto events = ShellHooks::events();
    ASSERT_EQ(events.size(), 5u);
    const DWORD messages[] = {WM_KEYDOWN, WM_KEYUP, WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP};
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].message, messages[i]);
        EXPECT_EQ(events[i].extraInfo, InjectedEventTag);
        EXPECT_TRUE(events[i].flags & (events[i].keyboard ? LLKHF_INJECTED : LLMHF_INJECTED));
    }
}

// The person at the machine locks it while a batch is being injected: the key-down lands, its
// key-up is refused (the batch's thread is no longer on the input desktop). The agent still
// knows the key as held and lets it go at the switch, so no key stays down behind the lock.
TEST_F(AgentDesktopInput, AKeyWhoseReleaseWasRefusedIsReleasedLater) {
    ShellHooks hooks;
    onKeyDown = [](DWORD vk) {
        if (vk == 0x41) simctl::setSessionLocked(true);
    };
    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    c.send(frame(8, joined({keyRecord(0x41, 0), keyRecord(0x41, 1)})));
    EXPECT_EQ(c.event(), R"({"event":"desktop-state","name":"Winlogon","secure":true})");
    auto calls = simctl::journal("input");
    ASSERT_GE(calls.size(), 3u) << Json(calls).dump();
    EXPECT_EQ(calls[0]["inserted"], 1);
    EXPECT_EQ(calls[1]["inserted"], 0);
    EXPECT_EQ(calls[1]["error"], ERROR_ACCESS_DENIED);
    // The release, on the desktop that now takes input, before the client hears of the switch.
    const Json& release = calls[2];
    EXPECT_EQ(release["desktop"], "Winlogon");
    EXPECT_EQ(release["inserted"], 1);
    ASSERT_EQ(release["records"].size(), 1u);
    EXPECT_EQ(release["records"][0]["vk"], 0x41);
    EXPECT_EQ(release["records"][0]["flags"], KEYEVENTF_KEYUP);
    EXPECT_FALSE(GetAsyncKeyState(0x41) & 0x8000);
    // Let go once: unlocking releases nothing more.
    simctl::setSessionLocked(false);
    EXPECT_EQ(c.event(), kDefaultState);
    EXPECT_EQ(simctl::journal("input").size(), calls.size());
}

// A desktop of the user's own (CreateDesktopW) that it switches to and dresses up as a sign-in
// screen: the client hears it is not secure, the agent does not capture it as a secure desktop,
// and secure input is not injected there.
TEST_F(AgentDesktopInput, OnlyDesktopsTheSystemKeepsFromUsersAreSecure) {
    PSECURITY_DESCRIPTOR systemOnly = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &systemOnly, nullptr));
    SECURITY_ATTRIBUTES sa{sizeof sa, systemOnly, FALSE};
    // Made by this process, the console user's application: its owner is the user.
    HDESK own = CreateDesktopW(L"SignIn", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    HDESK closed = CreateDesktopW(L"Logon", nullptr, nullptr, 0, GENERIC_ALL, &sa);
    LocalFree(systemOnly);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(closed, nullptr);

    Agent agent;
    Client c;
    greet(c);
    c.lease(1);
    struct Case {
        const char* desktop;
        bool secure;
    };
    const Case cases[] = {
        {"SignIn", false},   // the user's default DACL
        {"Logon", false},    // open to LocalSystem only, but the user's
        {"Shared", false},   // the system's, but open to the console user
        {"Winlogon", true},  // the system's
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.desktop);
        simctl::setLive("/desktops/input", k.desktop);
        EXPECT_EQ(c.event(), std::string(R"({"event":"desktop-state","name":")") + k.desktop +
                                 R"(","secure":)" + (k.secure ? "true" : "false") + "}");
        simctl::setLive("/desktops/input", "Default");
        EXPECT_EQ(c.event(), kDefaultState);
    }

    // Capture asked for while the user's desktop takes input: no thread captures it, and the
    // client hears that the input desktop cannot be captured.
    simctl::setLive("/desktops/input", "SignIn");
    EXPECT_EQ(c.event(), R"({"event":"desktop-state","name":"SignIn","secure":false})");
    c.send(frame(2, captureRequest(2000000, 1, 320, 180, 30)));
    std::set<std::string> events;
    auto end = Clock::now() + std::chrono::seconds(20);
    auto renew = Clock::now() + std::chrono::seconds(1);
    while (events.size() < 3 && Clock::now() < end) {
        if (Clock::now() >= renew) {
            c.lease(1);
            renew = Clock::now() + std::chrono::seconds(1);
        }
        auto f = c.next(100);
        if (f && f->type == 0x80) events.insert(f->payload);
        if (f && f->type != 0x80) ADD_FAILURE() << "video from the user's desktop";
    }
    EXPECT_EQ(events, (std::set<std::string>{R"({"event":"capture-error"})",
                                             R"({"event":"encoder-ready","desktop":"Default"})",
                                             R"({"event":"encoder-ready","desktop":"Winlogon"})"}));
    // Secure input is not for it.
    size_t before = simctl::journal("input").size();
    c.send(frame(4, keyRecord(0x41, 0)));
    c.lease(1);
    EXPECT_FALSE(c.next(300));
    EXPECT_EQ(simctl::journal("input").size(), before);
    CloseDesktop(closed);
    CloseDesktop(own);
}

}  // namespace
