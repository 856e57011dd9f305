/*
 * Asks the processor through CPUID which instruction sets it offers; each public query runs its
 * probe on the first call and returns the stored answer afterwards.
 */
#include "bignum/cpu.h"

#include <cpuid.h>

namespace kdr::bignum {

namespace {

bool probeShaExtensions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ssse3 && sse41 && (b & bit_SHA);
}

bool probeAvx2() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned lo, hi;
    // XGETBV faults unless the system has enabled it, so the OSXSAVE test above must come first.
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;  // the system does not keep the XMM and YMM state
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    // Leaf 7 overwrites a to d, so the leaf 1 bits have to be tested before this call.
    __cpuid_count(7, 0, a, b, c, d);
    return b & bit_AVX2;
}

}  // namespace

bool cpuHasAvx2() {
    static const bool has = probeAvx2();
    return has;
}

bool cpuHasShaExtensions() {
    static const bool has = probeShaExtensions();
    return has;
}

}  // namespace kdr::bignum
