// The process-wide tracker handle of the signed-file check: opened on the first request, one attempt
// per attachment (null when that attempt failed), released by the last detach.
#pragma once

namespace kdr::integrity {

void* sharedTracker();

// Closes the tracker handle and drops the keys the verifications prepared (the last detach).
void releaseTrackerHandle();

// The number of open attempts so far, for the tests.
unsigned trackerOpenAttempts();

}  // namespace kdr::integrity
