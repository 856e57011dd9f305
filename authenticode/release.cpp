// Release of the system trust libraries at the last detach.
#include "frame/settings.h"

namespace kdr::frame {
void releaseTrustLibraries() {}
}  // namespace kdr::frame
