#include "kdrCmnOS.h"
#include "frame/win.h"

#include <sddl.h>

#include <string>

extern "C" uint32_t KDR_CALL dep_fsCreateFolder(const wchar_t* path, void* security, uint32_t) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    auto isFolder = [](const std::wstring& p) {
        DWORD a = GetFileAttributesW(p.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    };
    std::wstring full(path);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    if (full.empty() || isFolder(full)) return 0;
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(security);
    if (CreateDirectoryW(full.c_str(), sa)) return 0;
    DWORD rc = GetLastError();
    if (rc != ERROR_PATH_NOT_FOUND) return isFolder(full) ? 0 : rc;
    // A parent is missing: create it first, then retry this level once.
    size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return rc;
    std::wstring parent = full.substr(0, cut);
    if (parent.size() == 2 && parent[1] == L':') return rc;
    if (uint32_t up = dep_fsCreateFolder(parent.c_str(), security, 0)) return up;
    if (CreateDirectoryW(full.c_str(), sa) || isFolder(full)) return 0;
    return GetLastError();
}

namespace {

SECURITY_ATTRIBUTES g_publicDir;
bool g_publicDirBuilt = false;

// Everyone may read, write and delete inside the folder but not change its permissions or owner.
BOOL CALLBACK buildPublicDirSecurity(PINIT_ONCE, PVOID, PVOID*) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301BF;;;WD)",
                                                             SDDL_REVISION_1, &sd, nullptr)) {
        g_publicDir = SECURITY_ATTRIBUTES{sizeof g_publicDir, sd, FALSE};
        g_publicDirBuilt = true;
    }
    return TRUE;
}

}  // namespace

extern "C" void* KDR_CALL dep_secGetPublicDirSecurity(void) {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&once, buildPublicDirSecurity, nullptr, nullptr);
    return g_publicDirBuilt ? &g_publicDir : nullptr;
}

extern "C" uint32_t KDR_CALL dep_strSetEnvVar(const wchar_t* name, const wchar_t* value) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    return SetEnvironmentVariableW(name, value) ? 0 : GetLastError();
}
