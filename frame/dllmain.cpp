// The DLL entry of kdrCmnBS. It runs under the loader lock, so it only records the module and
// creates or deletes the load lock; attaching the library state is the host's call.
#include "frame/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        kdr::frame::onProcessAttach(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        kdr::frame::onProcessDetach();
    }
    return TRUE;
}
