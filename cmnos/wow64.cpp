// WOW64 file-system redirection, switched per thread. The switch is looked up by name: systems
// before XP x64 and Server 2003 SP1 lack it, and there is nothing to switch there.
#include "kdrCmnOS.h"
#include "frame/win.h"

namespace {

using DisableFn = BOOL(WINAPI*)(PVOID*);
using RevertFn = BOOL(WINAPI*)(PVOID);

template <class Fn>
Fn kernelEntry(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

extern "C" uint8_t KDR_CALL dep_fsDisableWow64Redirection(void** previous) {
    if (!previous || !dep_osIsWow64()) return 0;
    static const DisableFn disable = kernelEntry<DisableFn>("Wow64DisableWow64FsRedirection");
    DWORD keep = GetLastError();
    bool off = disable && disable(previous);
    SetLastError(keep);
    return off ? 1 : 0;
}

extern "C" uint32_t KDR_CALL dep_fsRevertWow64Redirection(void* previous) {
    static const RevertFn revert = kernelEntry<RevertFn>("Wow64RevertWow64FsRedirection");
    if (!revert) return ERROR_NOT_SUPPORTED;
    return revert(previous) ? 0 : GetLastError();
}
