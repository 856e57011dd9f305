// The number drawn for a temporary name, shared by every kind of temporary name in the process.
#pragma once

#include <stdint.h>

namespace kdr::str {

// The performance counter's low half XOR the thread identifier XOR the value drawn last in this
// process (kept as the new last value), low 28 bits; rand() without a counter. Callers add 1.
uint32_t drawTempValue();

}  // namespace kdr::str
