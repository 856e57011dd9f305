// The once-per-attachment tracker handle of the signed-file check, and its release (with the keys the
// verifications prepared) at the last detach.
#include <atomic>
#include <mutex>

#include "integrity/dsa_math.h"
#include "integrity/tracker_handle.h"
#include "kdrbs/usn.h"

namespace kdr::integrity {

namespace {
std::mutex g_trackerLock;
bool g_trackerTried = false;
void* g_tracker = nullptr;
std::atomic<unsigned> g_openAttempts{0};
}  // namespace

void* sharedTracker() {
    std::lock_guard<std::mutex> hold(g_trackerLock);
    if (!g_trackerTried) {
        g_trackerTried = true;
        ++g_openAttempts;
        if (usnOpenTracker(&g_tracker, nullptr) != 0) g_tracker = nullptr;
    }
    return g_tracker;
}

unsigned trackerOpenAttempts() { return g_openAttempts.load(); }

void releaseTrackerHandle() {
    // The signed-file check's other process-wide state goes with it.
    releasePreparedKeys();
    std::lock_guard<std::mutex> hold(g_trackerLock);
    if (g_tracker) usnCloseTracker(g_tracker);
    g_tracker = nullptr;
    g_trackerTried = false;
}

}  // namespace kdr::integrity
