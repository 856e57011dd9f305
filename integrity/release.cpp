// The once-per-attachment tracker handle of the signed-file check, and its release (with the keys the
// verifications prepared) at the last detach.
#include <mutex>

#include "frame/settings.h"
#include "integrity/dsa_math.h"
#include "integrity/tracker_stub.h"

namespace kdr::integrity {

namespace {
std::mutex g_trackerLock;
bool g_trackerTried = false;
void* g_tracker = nullptr;
}  // namespace

void* sharedTracker() {
    std::lock_guard<std::mutex> hold(g_trackerLock);
    if (!g_trackerTried) {
        g_trackerTried = true;
        if (tracker::usnOpenTracker(&g_tracker, nullptr) != 0) g_tracker = nullptr;
    }
    return g_tracker;
}

}  // namespace kdr::integrity

namespace kdr::frame {

void releaseTrackerHandle() {
    // The signed-file check's other process-wide state goes with it.
    kdr::integrity::releasePreparedKeys();
    std::lock_guard<std::mutex> hold(kdr::integrity::g_trackerLock);
    if (kdr::integrity::g_tracker) kdr::integrity::tracker::usnCloseTracker(kdr::integrity::g_tracker);
    kdr::integrity::g_tracker = nullptr;
    kdr::integrity::g_trackerTried = false;
}

}  // namespace kdr::frame
