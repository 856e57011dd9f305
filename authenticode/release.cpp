// Release of the system trust libraries at the last detach.
#include "authenticode/release.h"
#include "authenticode/trust_provider.h"

namespace kdr::auth {
void releaseTrustLibraries() { trust::releaseLibraries(); }
}  // namespace kdr::auth
