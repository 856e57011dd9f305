// The module's own handle and the load lock, valid in the DLL and in a static test build alike.
#pragma once

#include "frame/win.h"

namespace kdr::frame {

// The module that holds this code (kdrCmnBS.dll, or the executable of a static build).
HMODULE moduleHandle();

// Serializes attach and detach. Created by the DLL entry, or on first use in a static build.
CRITICAL_SECTION& loadLock();

// Called by the DLL entry under the loader lock.
void onProcessAttach(HMODULE module);
void onProcessDetach();

}  // namespace kdr::frame
