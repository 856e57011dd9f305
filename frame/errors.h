// The one table of the system errors that the library reports as another code. Everywhere else a
// system error passes through unchanged; a row here is the library's choice, applied at the call that
// produced the error.
#pragma once

#include <stdint.h>

#include "frame/win.h"
#include "kdr_common.h"

namespace kdr::err {

// The call whose error is being reported.
enum class Call : uint8_t {
    fileRead,   // reading a file object through the system (kdrCmnOS)
    windowMap,  // placing a mapped window of a CGenericFile
    wait,       // waiting on an event or mutex
};

struct Remap {
    Call call;
    uint32_t system;   // the thread's last error after the call (0: it named no reason)
    uint32_t library;  // what the library reports instead
};

inline constexpr Remap kRemaps[] = {
    // The end of a file or pipe before the count is a short read, as for a read of 0 bytes.
    {Call::fileRead, ERROR_HANDLE_EOF, ERROR_READ_FAULT},
    {Call::fileRead, ERROR_BROKEN_PIPE, ERROR_READ_FAULT},
    // No address space for the window: the window is too large for this process.
    {Call::windowMap, ERROR_NOT_ENOUGH_MEMORY, KDR_ERROR_WINDOW_TOO_LARGE},
    // A failed wait that names no reason is reported as a handle that cannot be waited on.
    {Call::wait, 0, ERROR_INVALID_HANDLE},
};

// The code the library reports for the system error `code` of `call`.
constexpr uint32_t fromSystem(Call call, uint32_t code) {
    for (const Remap& r : kRemaps)
        if (r.call == call && r.system == code) return r.library;
    return code;
}

}  // namespace kdr::err
