// desktop_probe: what another program sees of the desktop, for the addon tests under Wine.
//
//   desktop_probe cursor-pos   prints the cursor position "x y" (GetCursorPos)
//   desktop_probe cursors      prints this process's handles of the system cursors 32512
//                              (IDC_ARROW), 32513 (IDC_IBEAM) and 32649 (IDC_HAND)
//   desktop_probe exports DLL NAME...
//                              prints "NAME yes" or "NAME no" for each NAME: whether the system's
//                              DLL exports it
//   desktop_probe window       shows a window over the whole primary monitor, makes it the
//                              foreground window with the keyboard focus and the cursor over it,
//                              and prints "ready HANDLE" (the window's, in decimal); then prints
//                              one line for each mouse button, wheel and key message it gets, with
//                              the message's extra information (GetMessageExtraInfo) last:
//                                "button NAME down|up X Y TAG", "wheel|hwheel DELTA TAG",
//                                "key down|up VK TAG", "char UNIT TAG"
//                              Each line "cursor ID" on standard input makes the system cursor ID
//                              the one showing, answered "cursor ID HANDLE"; a line "mark TEXT"
//                              is answered "mark TEXT" once the messages before it are printed.
//                              The end of standard input closes the window.
//   desktop_probe keys KEY...  sends the keys with one SendInput call, untagged (no extra
//                              information), as a local keyboard would: each KEY is a virtual-key
//                              code in decimal and "+" (press) or "-" (release)
//   desktop_probe mouse-hook   watches the mouse with a low-level hook (which sees every event,
//                              none merged) and prints "ready"; then one line for each event:
//                                "move X Y INJECTED TAG" for a move, "mouse MESSAGE X Y INJECTED
//                                TAG" for another, with the event's point, 1 or 0 for the
//                                injected flag and its extra information last. "mark TEXT" lines
//                              and the end of standard input as for the window.
//
// Output is UTF-8 with LF line ends, written with WriteFile (no C runtime text mode).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr UINT kSetCursorMessage = WM_APP + 1;
constexpr UINT kMarkMessage = WM_APP + 2;
constexpr UINT kInputEndedMessage = WM_APP + 3;

HCURSOR wantedCursor = nullptr;

void writeLine(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

std::string tag() {
    return std::to_string(uint64_t(GetMessageExtraInfo()));
}

void button(const char* name, bool down, LPARAM position) {
    writeLine(std::string("button ") + name + (down ? " down " : " up ") +
              std::to_string(short(LOWORD(position))) + " " +
              std::to_string(short(HIWORD(position))) + " " + tag());
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETCURSOR:
            // The window under the pointer decides the cursor that shows.
            SetCursor(wantedCursor);
            return TRUE;
        case WM_LBUTTONDOWN:
            button("left", true, lParam);
            return 0;
        case WM_LBUTTONUP:
            button("left", false, lParam);
            return 0;
        case WM_RBUTTONDOWN:
            button("right", true, lParam);
            return 0;
        case WM_RBUTTONUP:
            button("right", false, lParam);
            return 0;
        case WM_MBUTTONDOWN:
            button("middle", true, lParam);
            return 0;
        case WM_MBUTTONUP:
            button("middle", false, lParam);
            return 0;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            writeLine(std::string(message == WM_MOUSEWHEEL ? "wheel " : "hwheel ") +
                      std::to_string(GET_WHEEL_DELTA_WPARAM(wParam)) + " " + tag());
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP: {
            bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            writeLine(std::string("key ") + (down ? "down " : "up ") + std::to_string(wParam) +
                      " " + tag());
            return 0;
        }
        case WM_CHAR:
            writeLine("char " + std::to_string(wParam) + " " + tag());
            return 0;
        case kSetCursorMessage:
            wantedCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(int(wParam)));
            SetCursor(wantedCursor);
            writeLine("cursor " + std::to_string(wParam) + " " +
                      std::to_string(uintptr_t(wantedCursor)));
            return 0;
        case kMarkMessage: {
            auto* text = reinterpret_cast<std::string*>(lParam);
            writeLine("mark " + *text);
            delete text;
            return 0;
        }
        case kInputEndedMessage:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Reads the command lines of standard input and hands each to the window's thread.
DWORD WINAPI readCommands(void* parameter) {
    HWND window = static_cast<HWND>(parameter);
    std::string pending;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        pending.append(buffer, got);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            int id = 0;
            if (std::sscanf(line.c_str(), "cursor %d", &id) == 1)
                PostMessageW(window, kSetCursorMessage, WPARAM(id), 0);
            else if (line.rfind("mark ", 0) == 0)
                PostMessageW(window, kMarkMessage, 0,
                             reinterpret_cast<LPARAM>(new std::string(line.substr(5))));
        }
    }
    PostMessageW(window, kInputEndedMessage, 0, 0);
    return 0;
}

bool registerWindowClass() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OrvendeliaDesktopProbe";
    return RegisterClassW(&windowClass) != 0;
}

// Hands standard input's lines to `window`, then runs the thread's message loop until the input
// ends.
int serve(HWND window) {
    HANDLE reader = CreateThread(nullptr, 0, readCommands, window, 0, nullptr);
    if (!reader) return 1;
    CloseHandle(reader);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int showWindow() {
    wantedCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    if (!registerWindowClass()) return 1;
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"OrvendeliaDesktopProbe", L"desktop probe",
                                  WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return 1;
    SetForegroundWindow(window);
    SetFocus(window);
    SetCursorPos(width / 2, height / 2);
    // Let the window take the foreground and the pointer before the caller looks.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    writeLine("ready " + std::to_string(uintptr_t(window)));
    return serve(window);
}

LRESULT CALLBACK mouseHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        std::string where = std::to_string(event->pt.x) + " " + std::to_string(event->pt.y) +
                            ((event->flags & LLMHF_INJECTED) ? " 1 " : " 0 ") +
                            std::to_string(uint64_t(event->dwExtraInfo));
        writeLine(wParam == WM_MOUSEMOVE ? "move " + where
                                         : "mouse " + std::to_string(wParam) + " " + where);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int watchMouse() {
    if (!registerWindowClass()) return 1;
    // A window that only takes messages: the marks and the end of the input.
    HWND window = CreateWindowExW(0, L"OrvendeliaDesktopProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) return 1;
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, GetModuleHandleW(nullptr), 0);
    if (!hook) return 1;
    writeLine("ready");
    int code = serve(window);
    UnhookWindowsHookEx(hook);
    return code;
}

// "65+" presses the key 65, "65-" releases it.
int sendKeys(int count, wchar_t** keys) {
    std::vector<INPUT> records;
    for (int i = 0; i < count; ++i) {
        wchar_t* end = nullptr;
        unsigned long vk = std::wcstoul(keys[i], &end, 10);
        if (end == keys[i] || vk == 0 || vk > 254 || (*end != L'+' && *end != L'-') || end[1])
            return 2;
        INPUT record{};
        record.type = INPUT_KEYBOARD;
        record.ki.wVk = WORD(vk);
        record.ki.wScan = WORD(MapVirtualKeyW(UINT(vk), MAPVK_VK_TO_VSC));
        record.ki.dwFlags = *end == L'-' ? KEYEVENTF_KEYUP : 0;
        records.push_back(record);
    }
    UINT sent = SendInput(UINT(records.size()), records.data(), int(sizeof(INPUT)));
    return sent == records.size() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"cursor-pos") {
        POINT point{};
        if (!GetCursorPos(&point)) return 1;
        writeLine(std::to_string(point.x) + " " + std::to_string(point.y));
        return 0;
    }
    if (command == L"cursors") {
        std::string line;
        for (int id : {32512, 32513, 32649})
            line += std::to_string(uintptr_t(LoadCursorW(nullptr, MAKEINTRESOURCEW(id)))) + " ";
        line.pop_back();
        writeLine(line);
        return 0;
    }
    if (command == L"exports" && argc > 2) {
        HMODULE module = LoadLibraryExW(argv[2], nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        std::string out;
        for (int i = 3; i < argc; ++i) {
            std::string name;
            for (const wchar_t* c = argv[i]; *c; ++c) name += char(*c);
            bool found = module && GetProcAddress(module, name.c_str());
            out += name + (found ? " yes\n" : " no\n");
        }
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), DWORD(out.size()), &written,
                  nullptr);
        return 0;
    }
    if (command == L"window") return showWindow();
    if (command == L"mouse-hook") return watchMouse();
    if (command == L"keys" && argc > 2) return sendKeys(argc - 2, argv + 2);
    return 2;
}
