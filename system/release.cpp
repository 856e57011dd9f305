// Release of the data-protection library at the last detach, and of the storage settings with it.
#include "system/secure_storage.h"

namespace kdr::sys {

void releaseDataProtection() {
    releaseDataProtectionLibrary();
    resetStorageSettings();
}

}  // namespace kdr::sys
