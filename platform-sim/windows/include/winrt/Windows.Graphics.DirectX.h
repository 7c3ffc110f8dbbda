#pragma once
#pragma GCC system_header

#include "base.h"
#include "Windows.Graphics.h"
#include "impl/Windows.Graphics.DirectX.2.h"
