// Release of the initialization at the last detach.
#include "config/init_state.h"
#include "frame/settings.h"
#include "kdrbs/config.h"

namespace kdr::frame {

void releaseInitialization() {
    while (config::initializationCount() > 0) cmnbFree(nullptr);
}

}  // namespace kdr::frame
