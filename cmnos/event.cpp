#include "kdrCmnOS.h"
#include "frame/win.h"

#include "cmnos/handles.h"

// Every event handle carries only the rights its entries use, so that an event made with the public
// attributes can be opened by processes that may not change its security.
static constexpr DWORD kEventRights = SYNCHRONIZE | EVENT_MODIFY_STATE;

extern "C" uint32_t KDR_CALL dep_eventCreate(const wchar_t* name, void** handle, uint32_t autoReset,
                                             uint32_t publicAccess) {
    if (!handle) return ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    bool named = name && *name;
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(named && publicAccess ? dep_secGetPublicSecurity() : nullptr);
    if (named && publicAccess && !sa) return GetLastError();
    HANDLE h = CreateEventExW(sa, named ? name : nullptr, autoReset ? 0 : CREATE_EVENT_MANUAL_RESET, kEventRights);
    return kdr::os::storeHandle(h, handle);
}

extern "C" uint32_t KDR_CALL dep_eventDelete(void* handle) { return kdr::os::closeHandle(handle); }

extern "C" uint32_t KDR_CALL dep_eventWait(void* handle, uint32_t timeout) {
    return kdr::os::waitResult(handle, timeout);
}

extern "C" uint32_t KDR_CALL dep_eventRelease(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return SetEvent(handle) ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_eventReset(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return ResetEvent(handle) ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_eventPulse(void* handle) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return PulseEvent(handle) ? 0 : GetLastError();
}
