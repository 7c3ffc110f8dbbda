#include "session_window.h"

#include <wtsapi32.h>

namespace {
constexpr wchar_t kClassName[] = L"OrvendeliaPrivacyAuth";
}  // namespace

SessionWindow::SessionWindow(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(0, kClassName, L"Orvendelia", 0, 0, 0, 1, 1, nullptr, nullptr,
                              instance, nullptr);
    if (window_) registered_ = WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION);
}

SessionWindow::~SessionWindow() {
    if (registered_) WTSUnRegisterSessionNotification(window_);
    if (window_) DestroyWindow(window_);
}
