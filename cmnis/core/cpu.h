// Processor features the digests choose their code by.
#pragma once

namespace kdris {

// True when the processor has the SHA extensions together with the SSSE3 and SSE4.1 instructions
// that their code needs. Asked once; the answer does not change while the process runs.
bool cpuHasShaExtensions();

}  // namespace kdris
