// Release of the initialization at the last detach.
#include "frame/settings.h"

namespace kdr::frame {
void releaseInitialization() {}
}  // namespace kdr::frame
