// Internal view of the CPU limiter for tests.
#pragma once

namespace kdr::cpu {

// Watchers started by LimitCurrentThreadCPU that have not ended yet.
long runningWatchers();

}  // namespace kdr::cpu
