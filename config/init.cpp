// cmnbInit and cmnbFree: the counted start of kdrCmnOS and of the thread registry.
#include "kdrbs/config.h"

#include "config/init_state.h"
#include "config/thread_registry.h"
#include "frame/module.h"
#include "frame/win.h"
#include "frame/settings.h"
#include "kdrCmnOS.h"
#include "kdrbs/frame.h"

#include <stdlib.h>

#include <new>

namespace kdr::config {

namespace {

int g_initCount = 0;
bool g_siblingStarted = false;
ThreadRegistry* g_threads = nullptr;

// The C runtime's generator is what temporary names fall back on without a performance counter.
void seedRandom() { srand(dep_osGetTickCount()); }

// Programs started without an environment lack "SystemRoot", which some system libraries need.
void ensureSystemRoot() {
    std::wstring expanded;
    dep_osExpandEnvironment(L"%SystemRoot%", &expanded);
    if (expanded.size() > 260) expanded.resize(260);
    if (!expanded.empty() && expanded[0] != L'%') return;
    wchar_t windows[261];
    if (dep_osGetSystemDir(windows, 0, 261)) dep_strSetEnvVar(L"SystemRoot", windows);
}

// Undoes the first initialization; returns cmnosFree's result when the sibling was started.
int release() {
    delete g_threads;
    g_threads = nullptr;
    int rc = 0;
    if (g_siblingStarted) {
        rc = static_cast<int>(cmnosFree(0));
        g_siblingStarted = false;
    }
    return rc;
}

int initialize(int flags) {
    seedRandom();
    ensureSystemRoot();
    if (uint32_t rc = cmnosInit(static_cast<uint32_t>(flags))) return static_cast<int>(rc);
    g_siblingStarted = true;
    g_threads = new (std::nothrow) ThreadRegistry;
    if (!g_threads) {
        release();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    resolveSettings(flags);
    return 0;
}

// The implicit attach of a first cmnbInit. Another thread may attach between the test for the library
// lock and the load lock: only an attach count still 0 under the load lock attaches, so that one
// detach still releases the library.
int attachImplicitly() {
    CRITICAL_SECTION& load = frame::loadLock();
    EnterCriticalSection(&load);
    int rc = frame::attachCount() == 0 ? kdrcmnbsDllMain(1, nullptr, nullptr, nullptr) : 0;
    LeaveCriticalSection(&load);
    return rc;
}

class LibraryLockGuard {
public:
    LibraryLockGuard() : lock_(frame::libraryLock()) { dep_csWait(lock_); }
    ~LibraryLockGuard() { dep_csRelease(lock_); }
    LibraryLockGuard(const LibraryLockGuard&) = delete;
    LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;

private:
    void* lock_;
};

}  // namespace

int initializationCount() { return g_initCount; }

ThreadRegistry* threadRegistry() { return g_threads; }

}  // namespace kdr::config

using namespace kdr::config;

extern "C" int KDR_CALL cmnbInit(int flags) {
    if (!kdr::frame::libraryLock()) {
        if (int rc = attachImplicitly()) return rc;
    }
    LibraryLockGuard guard;
    if (g_initCount++ > 0) return 0;
    int rc = initialize(flags);
    if (rc) g_initCount = 0;
    return rc;
}

extern "C" int KDR_CALL cmnbFree(void*) {
    if (!kdr::frame::libraryLock()) return 0;
    LibraryLockGuard guard;
    if (g_initCount == 0 || --g_initCount > 0) return 0;
    return release();
}
