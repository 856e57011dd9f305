/*
 * Wraps system mutexes as opaque handles, with results given as error codes.
 */
#include "kdrCmnOS.h"
#include "frame/win.h"

#include "cmnos/handles.h"

extern "C" uint32_t KDR_CALL dep_mutexCreate(const wchar_t* name, void** handle) {
    if (!handle) return ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    // An empty name counts as none and gives an unnamed mutex. The flags are 0, so the creator
    // does not own it and must wait like others.
    HANDLE h = CreateMutexExW(nullptr, name && *name ? name : nullptr, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    return kdr::os::storeHandle(h, handle);
}

extern "C" uint32_t KDR_CALL dep_mutexDelete(void* handle) { return kdr::os::closeHandle(handle); }

extern "C" uint32_t KDR_CALL dep_mutexWait(void* handle, uint32_t timeout) {
    return kdr::os::waitResult(handle, timeout);
}

extern "C" uint32_t KDR_CALL dep_mutexRelease(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return ReleaseMutex(handle) ? 0 : GetLastError();
}
