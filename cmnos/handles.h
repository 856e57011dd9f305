// What the event and mutex entries share: handle results, closing and the wait.
#pragma once

#include "frame/errors.h"
#include "frame/win.h"

#include <stdint.h>

namespace kdr::os {

// Stores a new handle: 0, or the system's error when there is none.
inline uint32_t storeHandle(HANDLE h, void** out) {
    if (!h) return GetLastError();
    *out = h;
    return 0;
}

inline uint32_t closeHandle(void* handle) {
    if (handle) CloseHandle(handle);
    return 0;
}

// 0 when the object was obtained (an abandoned mutex is owned all the same, and its waiter must
// release it), 258 on time-out, 6 for a null handle, else the system's error.
inline uint32_t waitResult(void* handle, uint32_t timeout) {
    if (!handle) return ERROR_INVALID_HANDLE;
    switch (WaitForSingleObject(handle, timeout)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return 0;
    case WAIT_TIMEOUT:
        return WAIT_TIMEOUT;
    default:
        return err::fromSystem(err::Call::wait, GetLastError());
    }
}

}  // namespace kdr::os
