// Stand-ins for the tracker client: no tracker device is ever present.
#include "integrity/tracker_stub.h"

#include <atomic>

namespace kdr::integrity::tracker {

namespace {
constexpr uint32_t kFileNotFound = 2;  // what opening an absent device reports
constexpr uint32_t kBadArguments = 160;
std::atomic<unsigned> g_openAttempts{0};
}  // namespace

unsigned openAttempts() { return g_openAttempts.load(); }

uint32_t usnOpenTracker(void** tracker, const wchar_t*) {
    ++g_openAttempts;
    if (tracker) *tracker = nullptr;
    return kFileNotFound;
}

uint32_t usnCloseTracker(void* tracker) { return tracker ? 0 : kBadArguments; }

uint32_t usnValidateFileCheckpoint(void*, const UsnCheckpointRecord* record, uint32_t, uint32_t, uint32_t* answer) {
    if (answer) *answer = 0;
    return record ? kFileNotFound : kBadArguments;
}

uint32_t usnCreateFileCheckpoint(void*, const UsnCheckpointRecord* record, uint32_t, uint32_t, uint32_t* answer) {
    if (answer) *answer = 0;
    return record ? kFileNotFound : kBadArguments;
}

}  // namespace kdr::integrity::tracker
