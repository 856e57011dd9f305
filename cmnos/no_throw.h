// The entries that fill a caller's std::wstring allocate on its behalf. No exception may leave the
// DLL, so a failed allocation becomes the system's out-of-memory code and the output is left empty.
#pragma once

#include "frame/win.h"

#include <stdint.h>

#include <string>

namespace kdr::os {

template <class Body>
uint32_t filledOrNoMemory(std::wstring* out, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        out->clear();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace kdr::os
