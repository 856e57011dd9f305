// Internal view of the CPU limiter for tests.
#pragma once

#include <stdint.h>

namespace kdr::cpu {

// Watchers started by LimitCurrentThreadCPU that have not ended yet.
long runningWatchers();

// The suspension (100 ns units) that brings a window's busy share down to percent.
int32_t pauseFor(int64_t busy, int64_t wall, uint32_t percent);
// A pause as whole milliseconds rounded up to a multiple of 10.
uint32_t pauseMs(int32_t pause);

}  // namespace kdr::cpu
