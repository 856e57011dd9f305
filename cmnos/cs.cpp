/*
 * Offers a heap-allocated Windows critical section as an opaque handle, with Win32 error codes as
 * results and 0 for success. A handle lives from create to delete, and no thread may hold it or
 * wait on it when it is deleted. The owning thread may enter again but must release once per
 * entry.
 */
#include "kdrCmnOS.h"
#include "frame/win.h"

#include <new>

extern "C" uint32_t KDR_CALL dep_csCreate(void** handle) {
    if (!handle) return ERROR_INVALID_PARAMETER;
    auto* cs = new (std::nothrow) CRITICAL_SECTION;
    if (!cs) return ERROR_NOT_ENOUGH_MEMORY;
    InitializeCriticalSection(cs);
    *handle = cs;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_csDelete(void* handle) {
    if (!handle) return 0;
    auto* cs = static_cast<CRITICAL_SECTION*>(handle);
    DeleteCriticalSection(cs);
    delete cs;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_csWait(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(handle));
    return 0;
}

extern "C" uint32_t KDR_CALL dep_csTryWait(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(handle)) ? 0 : WAIT_TIMEOUT;
}

extern "C" uint32_t KDR_CALL dep_csRelease(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(handle));
    return 0;
}
