/*
 * Finds and caches the handle of the module holding this code, and creates the load lock exactly
 * once, whichever caller comes first.
 */
#include "frame/module.h"

namespace kdr::frame {

namespace {

HMODULE g_module = nullptr;
CRITICAL_SECTION g_loadLock;
INIT_ONCE g_loadLockOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK initLoadLock(PINIT_ONCE, PVOID, PVOID*) {
    InitializeCriticalSection(&g_loadLock);
    return TRUE;
}

}  // namespace

HMODULE moduleHandle() {
    if (!g_module) {
        HMODULE m = nullptr;
        // Looks the module up by an address inside it; the reference count is untouched, so
        // nothing needs freeing.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&moduleHandle), &m);
        g_module = m;
    }
    return g_module;
}

CRITICAL_SECTION& loadLock() {
    InitOnceExecuteOnce(&g_loadLockOnce, initLoadLock, nullptr, nullptr);
    return g_loadLock;
}

void onProcessAttach(HMODULE module) {
    g_module = module;
    // Called only to create the lock.
    loadLock();
}

void onProcessDetach() {
    DeleteCriticalSection(&g_loadLock);
}

}  // namespace kdr::frame
