// The program's hidden window, which exists to receive the session change notifications of its
// own session and the timers of the lock watch. It is never shown.
#pragma once

#include <windows.h>

class SessionWindow {
  public:
    // Registers the window class (a class left from an earlier attempt serves as well), creates
    // the window and registers it for its session's notifications. ready() tells whether all of
    // that succeeded; whatever was made is undone when the object goes.
    explicit SessionWindow(HINSTANCE instance);
    ~SessionWindow();
    SessionWindow(const SessionWindow&) = delete;
    SessionWindow& operator=(const SessionWindow&) = delete;

    bool ready() const { return window_ != nullptr && registered_; }
    HWND window() const { return window_; }

  private:
    HWND window_ = nullptr;
    bool registered_ = false;
};
