// The security helpers: impersonating the desktop shell's user or an account by name and password,
// and kernel-object names in the session's or the machine's namespace.
#include "kdrbs/security.h"

#include "frame/owner.h"
#include "kdrCmnOS.h"
#include "system/security.h"

#include <string.h>

namespace kdr::sys {

namespace {

// A handle closed through the call table, so that tests see every close.
struct CallHandleTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value h) { securityCalls().closeHandle(h); }
};
using CallHandle = own::Unique<CallHandleTraits>;

// The error of a failed call; one that left no reason is still a failure.
uint32_t failure(uint32_t fallback = ERROR_INVALID_FUNCTION) {
    DWORD e = GetLastError();
    return e ? e : fallback;
}

}  // namespace

SecurityCalls systemSecurityCalls() {
    return {FindWindowW, GetWindowThreadProcessId, OpenProcess, OpenProcessToken,
            LogonUserW,  ImpersonateLoggedOnUser,  CloseHandle};
}

SecurityCalls& securityCalls() {
    static SecurityCalls calls = systemSecurityCalls();
    return calls;
}

AccountName splitAccount(const std::wstring& account) {
    const size_t slash = account.rfind(L'\\');
    if (slash == std::wstring::npos) return {account, L"."};
    return {account.substr(slash + 1), account.substr(0, slash)};
}

}  // namespace kdr::sys

using namespace kdr::sys;

extern "C" uint32_t KDR_CALL secImpersonateAsExplorer(void) {
    const SecurityCalls& calls = securityCalls();
    SetLastError(0);
    HWND tray = calls.findWindow(L"Shell_TrayWnd", nullptr);
    // FindWindowW may find nothing without saying why; that must not read as success.
    if (!tray) return failure(ERROR_FILE_NOT_FOUND);
    DWORD pid = 0;
    calls.windowThreadProcessId(tray, &pid);
    CallHandle process(calls.openProcess(kShellProcessAccess, FALSE, pid));
    if (!process.get()) return failure();
    CallHandle token;
    if (!calls.openProcessToken(process.get(), kShellTokenAccess, token.put())) return failure();
    if (!calls.impersonateLoggedOnUser(token.get())) return failure();
    return 0;
}

extern "C" uint32_t KDR_CALL secImpersonateAsUser(const std::wstring& account, const std::wstring& password) try {
    if (account.empty()) return ERROR_INVALID_PARAMETER;
    const AccountName name = splitAccount(account);
    if (name.user.empty()) return ERROR_INVALID_PARAMETER;
    const SecurityCalls& calls = securityCalls();
    CallHandle token;
    if (!calls.logonUser(name.user.c_str(), name.domain.c_str(), password.c_str(), LOGON32_LOGON_INTERACTIVE,
                         LOGON32_PROVIDER_DEFAULT, token.put()))
        return failure();
    if (!calls.impersonateLoggedOnUser(token.get())) return failure();
    return 0;
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

extern "C" uint32_t KDR_CALL secCreateKernelObjectName(const wchar_t* name, int global, wchar_t* buffer, uint32_t size) {
    if (!name || !*name || wcschr(name, L'\\') || !buffer || size == 0) return ERROR_INVALID_PARAMETER;
    const size_t length = wcsnlen(name, KDR_KERNEL_OBJECT_NAME_MAX + 1);
    if (length > KDR_KERNEL_OBJECT_NAME_MAX) return ERROR_INVALID_PARAMETER;
    const wchar_t* prefix = !dep_osIsWin2kOrBetter() ? L"" : global ? L"Global\\" : L"Local\\";
    const size_t prefixLength = wcslen(prefix);
    if (prefixLength + length >= size) return ERROR_MORE_DATA;
    wmemcpy(buffer, prefix, prefixLength);
    wmemcpy(buffer + prefixLength, name, length + 1);
    return 0;
}
