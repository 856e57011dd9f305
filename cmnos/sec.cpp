#include "kdrCmnOS.h"
#include "frame/owner.h"
#include "cmnos/no_throw.h"
#include "frame/win.h"


extern "C" uint32_t KDR_CALL dep_secSetPrivilege(uint32_t privilege, int enable, void* token, int processToken) {
    kdr::own::UniqueHandle own;
    HANDLE target = token;
    if (!target) {
        const DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
        if (processToken || !OpenThreadToken(GetCurrentThread(), access, TRUE, own.put())) {
            if (!OpenProcessToken(GetCurrentProcess(), access, own.put())) return GetLastError();
        }
        target = own.get();
    }
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid.LowPart = privilege;
    tp.Privileges[0].Luid.HighPart = 0;
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!AdjustTokenPrivileges(target, FALSE, &tp, sizeof tp, nullptr, nullptr)) return GetLastError();
    // AdjustTokenPrivileges succeeds even when the token does not hold the privilege.
    return GetLastError() == ERROR_NOT_ALL_ASSIGNED ? ERROR_NOT_ALL_ASSIGNED : 0;
}

extern "C" uint32_t KDR_CALL dep_osGetUserFullName(const unsigned char* sid, uint32_t length, std::wstring* name) {
    if (!name) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(name, [&]() -> uint32_t {
        name->clear();
        if (!sid || length < 8) return ERROR_INVALID_PARAMETER;
        // The identifier's own size comes from its sub-authority count: check it against the bytes given
        // before the system reads it.
        uint32_t needed = 8u + 4u * sid[1];
        if (sid[0] != 1 || needed > length || !IsValidSid(const_cast<unsigned char*>(sid)))
            return ERROR_INVALID_PARAMETER;
        wchar_t user[256], domain[256];
        DWORD userLen = 256, domainLen = 256;
        SID_NAME_USE use;
        if (!LookupAccountSidW(nullptr, const_cast<unsigned char*>(sid), user, &userLen, domain, &domainLen, &use))
            return GetLastError();
        if (domainLen) {
            name->assign(domain, domainLen);
            name->push_back(L'\\');
        }
        name->append(user, userLen);
        return 0;
    });
}
