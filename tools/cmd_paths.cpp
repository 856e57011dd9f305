// kdrtool paths nt|dos|volume PATH: prints PATH as a native device path, a drive-letter path or a
// volume GUID path (exit 0), or the reason it cannot (exit 1). nt and volume take a drive-letter or
// volume GUID path; dos takes a native path. kdrtool drives: one root path per volume.
#include "commands.h"

#include <windows.h>

#include <vector>

#include "kdrCmnBS.h"

namespace {

constexpr uint32_t kOutputChars = 32768 + 128;

int usagePaths() {
    err(L"usage: kdrtool paths nt|dos|volume PATH\n");
    return 2;
}

bool isNative(const std::wstring& path) { return !path.empty() && path[0] == L'\\' && path.rfind(L"\\\\", 0) != 0; }

}  // namespace

int cmdPaths(const Args& args) {
    if (args.size() != 2) return usagePaths();
    const std::wstring& form = args[0];
    const std::wstring& path = args[1];
    std::vector<wchar_t> result(kOutputChars), native(kOutputChars);
    bool ok = false;
    if (form == L"nt") {
        ok = path.rfind(L"\\\\?\\", 0) == 0 ? ConvertGuidPathToNtPath(path.c_str(), result.data(), kOutputChars)
                                            : ConvertDosPathToNtPath(path.c_str(), result.data(), kOutputChars);
    } else if (form == L"dos") {
        ok = ConvertNtPathToDosPath(path.c_str(), result.data(), kOutputChars);
    } else if (form == L"volume") {
        // A native path converts directly; another form goes through its native path first.
        if (isNative(path)) {
            ok = ConvertNtPathToGuidPath(path.c_str(), result.data(), kOutputChars);
        } else {
            ok = (path.rfind(L"\\\\?\\", 0) == 0 ? ConvertGuidPathToNtPath(path.c_str(), native.data(), kOutputChars)
                                                 : ConvertDosPathToNtPath(path.c_str(), native.data(), kOutputChars)) &&
                 ConvertNtPathToGuidPath(native.data(), result.data(), kOutputChars);
        }
    } else {
        return usagePaths();
    }
    if (!ok) {
        err(L"paths: cannot convert " + path + L" (error " + std::to_wstring(GetLastError()) + L")\n");
        return 1;
    }
    out(std::wstring(result.data()) + L"\n");
    return 0;
}

int cmdDrives(const Args& args) {
    if (!args.empty()) {
        err(L"usage: kdrtool drives\n");
        return 2;
    }
    std::vector<std::wstring> drives;
    if (uint32_t rc = fsGetDriveStrings(drives, KDR_DRIVE_TYPE_ALL, 0)) {
        err(L"drives: the volumes cannot be listed (error " + std::to_wstring(rc) + L")\n");
        return 1;
    }
    std::wstring text;
    for (const std::wstring& d : drives) text += d + L"\n";
    out(text);
    return 0;
}
