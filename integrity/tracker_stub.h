// The change-journal tracker entries the signed-file check needs. The tracker client is not part of
// the library yet: these stand-ins report that no tracker is present, so the check never takes its
// shortcut. Their arguments are those of the client's exports.
#pragma once

#include <stdint.h>
#include <wchar.h>

namespace kdr::integrity {

// The description of one file in tracker requests: file, then ntPath, then path is used.
struct UsnCheckpointRecord {
    const wchar_t* path;
    const wchar_t* ntPath;
    void* file;  // kdrCmnOS file object
};

namespace tracker {
uint32_t usnOpenTracker(void** tracker, const wchar_t* deviceName);
uint32_t usnCloseTracker(void* tracker);
uint32_t usnValidateFileCheckpoint(void* tracker, const UsnCheckpointRecord* record, uint32_t maskLow,
                                   uint32_t maskHigh, uint32_t* answer);
uint32_t usnCreateFileCheckpoint(void* tracker, const UsnCheckpointRecord* record, uint32_t maskLow,
                                 uint32_t maskHigh, uint32_t* answer);
// Number of usnOpenTracker calls so far (the stand-in counts them for the tests).
unsigned openAttempts();
}  // namespace tracker

// The process-wide tracker handle of the signed-file check: opened on the first request, one
// attempt per attachment (null when that attempt failed). Released by the last detach.
void* sharedTracker();

}  // namespace kdr::integrity
