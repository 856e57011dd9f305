#include "kdrCmnOS.h"
#include "frame/win.h"

#include "cmnos/handles.h"

#include <new>

namespace {

// The caller's routine uses the C calling convention, a Windows thread routine the standard one: the
// routine and its argument travel to the new thread in a block that the thread frees.
struct StartBlock {
    KdrOsThreadRoutine routine;
    void* argument;
};

DWORD WINAPI trampoline(void* p) {
    StartBlock block = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    return block.routine(block.argument);
}

bool windowsPriority(int32_t priority, int* out) {
    switch (priority) {
    case KDROS_PRIORITY_IDLE: *out = THREAD_PRIORITY_IDLE; return true;
    case KDROS_PRIORITY_LOWEST: *out = THREAD_PRIORITY_LOWEST; return true;
    case KDROS_PRIORITY_BELOW_NORMAL: *out = THREAD_PRIORITY_BELOW_NORMAL; return true;
    case KDROS_PRIORITY_NORMAL: *out = THREAD_PRIORITY_NORMAL; return true;
    case KDROS_PRIORITY_ABOVE_NORMAL: *out = THREAD_PRIORITY_ABOVE_NORMAL; return true;
    case KDROS_PRIORITY_HIGHEST: *out = THREAD_PRIORITY_HIGHEST; return true;
    case KDROS_PRIORITY_TIME_CRITICAL: *out = THREAD_PRIORITY_TIME_CRITICAL; return true;
    default: return false;
    }
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_osBeginThread(KdrOsThreadRoutine routine, void* argument, uint32_t flags,
                                               void** handle) {
    if (!handle) return ERROR_INVALID_PARAMETER;
    *handle = nullptr;
    if (!routine) return ERROR_INVALID_PARAMETER;
    auto* block = new (std::nothrow) StartBlock{routine, argument};
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD creation = (flags & KDROS_THREAD_SUSPENDED) ? CREATE_SUSPENDED : 0;
    HANDLE h = CreateThread(nullptr, 0, trampoline, block, creation, nullptr);
    if (!h) {
        DWORD e = GetLastError();
        delete block;
        return e ? e : ERROR_NOT_ENOUGH_MEMORY;
    }
    *handle = h;
    return 0;
}

extern "C" void KDR_CALL dep_osEndThread(void* handle, uint32_t exitCode) {
    if (handle) CloseHandle(handle);
    ExitThread(exitCode);
}

extern "C" void* KDR_CALL dep_osCurrentThread(void) { return GetCurrentThread(); }

extern "C" uint32_t KDR_CALL dep_osCloseThread(void* handle) { return kdr::os::closeHandle(handle); }

extern "C" uint32_t KDR_CALL dep_osSuspendThread(void* handle, uint32_t suspend) {
    if (!handle) return ERROR_INVALID_HANDLE;
    DWORD previous = suspend ? SuspendThread(handle) : ResumeThread(handle);
    return previous == static_cast<DWORD>(-1) ? GetLastError() : 0;
}

extern "C" uint32_t KDR_CALL dep_osSetThreadPriority(void* handle, int32_t priority) {
    if (!handle) return ERROR_INVALID_HANDLE;
    int value = 0;
    if (!windowsPriority(priority, &value)) return ERROR_INVALID_PARAMETER;
    return SetThreadPriority(handle, value) ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_osWaitForThread(void* handle, uint32_t timeout) {
    return kdr::os::waitResult(handle, timeout);
}

extern "C" uint32_t KDR_CALL dep_osTerminateThread(void* handle, uint32_t exitCode) {
    if (!handle) return ERROR_INVALID_HANDLE;
    return TerminateThread(handle, exitCode) ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_osGetThreadExitCode(void* handle, uint32_t* code) {
    if (!handle) return ERROR_INVALID_HANDLE;
    if (!code) return ERROR_INVALID_PARAMETER;
    DWORD value = 0;
    if (!GetExitCodeThread(handle, &value)) return GetLastError();
    *code = value;
    return 0;
}
