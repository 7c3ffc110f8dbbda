// User32: windows and messages, input, monitors and system metrics. Each family of the
// simulation declares its part of this header in sim/winuser_<part>.h.
#pragma once
#pragma GCC system_header

#include "minwindef.h"
#include "winerror.h"

#include "sim/winuser_windows.h"
#include "sim/winuser_messages.h"
#include "sim/winuser_hooks.h"
#include "sim/winuser_cursors.h"
#include "sim/winuser_input.h"
#include "sim/winuser_monitors.h"
#include "sim/winuser_display.h"
#include "sim/winuser_desktops.h"
#include "sim/winuser_clipboard.h"
#include "sim/winuser_pointer.h"
