// Processor features the digests and the modular arithmetic choose their code by.
#pragma once

namespace kdr::bignum {

// True when the processor has the SHA extensions together with the SSSE3 and SSE4.1 instructions
// that their code needs. Asked once; the answer does not change while the process runs.
bool cpuHasShaExtensions();

// True when the processor has AVX2 and the system saves the 256-bit registers. Asked once.
bool cpuHasAvx2();

}  // namespace kdr::bignum
