// Release of the change-journal tracker handle at the last detach.
#include "frame/settings.h"

namespace kdr::frame {
void releaseTrackerHandle() {}
}  // namespace kdr::frame
