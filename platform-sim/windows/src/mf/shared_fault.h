// The check of a point another file of the family registers (the same method on another of its
// objects): looked up once by name, so both objects answer to the one point.
#pragma once

#include "platform_sim/machine.h"

#define SIM_SHARED_FAULT(name)                                                    \
    do {                                                                          \
        static const sim::FaultPoint& simPoint_ = sim::faultPoint(name);          \
        if (auto simCode_ = simPoint_.take()) return HRESULT(int32_t(*simCode_)); \
    } while (0)
