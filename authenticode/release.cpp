// Release of the system trust libraries at the last detach.
#include "authenticode/release.h"

namespace kdr::auth {
void releaseTrustLibraries() {}
}  // namespace kdr::auth
