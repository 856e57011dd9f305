// Internal view of the security helpers: the Windows calls they make, replaceable by tests (Wine can
// neither show a taskbar window headless nor impersonate a logged-on account), and the account split.
#pragma once

#include "frame/win.h"

#include <string>

namespace kdr::sys {

struct SecurityCalls {
    HWND(WINAPI* findWindow)(LPCWSTR className, LPCWSTR windowName);
    DWORD(WINAPI* windowThreadProcessId)(HWND window, LPDWORD processId);
    HANDLE(WINAPI* openProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL(WINAPI* openProcessToken)(HANDLE process, DWORD access, PHANDLE token);
    BOOL(WINAPI* logonUser)(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD type, DWORD provider,
                            PHANDLE token);
    BOOL(WINAPI* impersonateLoggedOnUser)(HANDLE token);
    BOOL(WINAPI* closeHandle)(HANDLE handle);
};

// The calls in use; the system's own unless a test replaced some.
SecurityCalls& securityCalls();
// The system's own calls.
SecurityCalls systemSecurityCalls();

// An account as LogonUserW takes it: the part after the last '\' is the user, the part before the
// domain; without a '\' the domain is "." (this machine).
struct AccountName {
    std::wstring user, domain;
};
AccountName splitAccount(const std::wstring& account);

// The process access and token access the shell's impersonation asks for.
constexpr DWORD kShellProcessAccess = 0x1F0FFF, kShellTokenAccess = 0xF01FF;

}  // namespace kdr::sys
