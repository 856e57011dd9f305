#include "file/internal.h"

#include "kdrCmnOS.h"

#include <stdlib.h>

namespace kdr::file {

namespace {
volatile uint32_t g_lastDrawn = 0;
}

uint32_t granularity() {
    static uint32_t g = 0;
    if (!g) g = dep_osGetGranularity();
    return g;
}

uint32_t drawTempNumber() {
    uint64_t counter = 0;
    if (!dep_osQueryPerformanceCounter(&counter)) return static_cast<uint32_t>(rand());
    uint32_t value = static_cast<uint32_t>(counter) ^ dep_osGetCurrentThreadID() ^ g_lastDrawn;
    g_lastDrawn = value;
    return value & 0x0FFFFFFFu;
}

}  // namespace kdr::file
