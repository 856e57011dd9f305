// Release of the system trust libraries at the last detach.
#include "authenticode/trust_provider.h"
#include "frame/settings.h"

namespace kdr::frame {
void releaseTrustLibraries() { kdr::auth::trust::releaseLibraries(); }
}  // namespace kdr::frame
