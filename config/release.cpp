// Release of the initialization at the last detach.
#include "config/init_state.h"
#include "kdrbs/config.h"

namespace kdr::config {

void releaseInitialization() {
    while (initializationCount() > 0) cmnbFree(nullptr);
}

}  // namespace kdr::config
