// Release of the data-protection library at the last detach.
#include "frame/settings.h"

namespace kdr::frame {
void releaseDataProtection() {}
}  // namespace kdr::frame
