// Base-case products of the word arithmetic in vector form, chosen at run time: the AVX2 forms run
// when the processor and the system support them, the portable column-wise code otherwise.
#pragma once

#include "integrity/bigword.h"

namespace kdr::integrity::words::kernel {

enum class Choice {
    Automatic,  // AVX2 when available
    Portable,   // always the portable code
    Vector,     // the AVX2 forms (only where available; otherwise as Portable)
};

// Selects the base-case code for the whole process (tests compare the two on the same operands).
void select(Choice choice);
// True when the AVX2 base cases are in use.
bool vectorActive();
// True when the processor and the system support the AVX2 forms.
bool vectorAvailable();

// r[8] = a[4] * b[4] (a square when a = b).
void multiply4Vector(word* r, const word* a, const word* b);
// r[16] = a[8] * b[8].
void multiply8Vector(word* r, const word* a, const word* b);
// r[8] = (a[8] * b[8]) mod W^8.
void multiplyBottom8Vector(word* r, const word* a, const word* b);

}  // namespace kdr::integrity::words::kernel
