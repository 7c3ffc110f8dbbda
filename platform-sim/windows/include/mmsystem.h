// Multimedia system functions; here the timer resolution of timeapi.h.
#pragma once
#pragma GCC system_header

#include "timeapi.h"
