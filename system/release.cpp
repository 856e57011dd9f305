// Release of the data-protection library at the last detach, and of the storage settings with it.
#include "frame/settings.h"
#include "system/secure_storage.h"

namespace kdr::frame {

void releaseDataProtection() {
    sys::releaseDataProtectionLibrary();
    sys::resetStorageSettings();
}

}  // namespace kdr::frame
