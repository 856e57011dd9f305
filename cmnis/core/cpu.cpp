#include "cmnis/core/cpu.h"

#include <cpuid.h>

namespace kdris {

namespace {

bool probeShaExtensions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ssse3 && sse41 && (b & bit_SHA);
}

}  // namespace

bool cpuHasShaExtensions() {
    static const bool has = probeShaExtensions();
    return has;
}

}  // namespace kdris
