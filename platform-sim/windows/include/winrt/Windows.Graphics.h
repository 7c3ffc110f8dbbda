#pragma once
#pragma GCC system_header

#include "base.h"
#include "impl/Windows.Graphics.2.h"
