// The library's entry: the one place that knows every subsystem, so it hands the frame the steps of the
// last detach, in the order they run.
#include "authenticode/release.h"
#include "config/init_state.h"
#include "frame/release.h"
#include "integrity/tracker_handle.h"
#include "kdrbs/frame.h"
#include "system/secure_storage.h"

namespace {

const kdr::frame::ReleaseStep kAfterSettings[] = {
    kdr::auth::releaseTrustLibraries,      // system trust libraries
    kdr::sys::releaseDataProtection,       // data-protection library
    kdr::integrity::releaseTrackerHandle,  // change-journal tracker handle
};

const kdr::frame::ReleaseList kRelease{kdr::config::releaseInitialization, kAfterSettings,
                                       sizeof kAfterSettings / sizeof kAfterSettings[0]};

}  // namespace

extern "C" int KDR_CALL kdrcmnbsDllMain(int reason, const wchar_t* program, const wchar_t* data,
                                        const wchar_t* temp) {
    return kdr::frame::libraryEntry(reason, program, data, temp, kRelease);
}
