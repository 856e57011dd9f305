// kdrtool version: the release's version, then the file version each of the three DLLs carries in its
// version resource (they come from one build, so a different one means a DLL of another release).
#include "commands.h"

#include "kdr_version.h"

#include <windows.h>

#include <vector>

namespace {

// The folder of the kdrCmnBS.dll this process loaded, with its trailing '\'.
std::wstring libraryFolder() {
    HMODULE module = GetModuleHandleW(L"kdrCmnBS.dll");
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = module ? GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())) : 0;
    path.resize(n < path.size() ? n : 0);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// "a.b.c" from the file's fixed version information, or a word saying why there is none.
std::wstring fileVersion(const std::wstring& path) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!size) return GetLastError() == ERROR_FILE_NOT_FOUND ? L"not found" : L"no version resource";
    std::vector<uint8_t> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof *info)
        return L"no version resource";
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(info->dwFileVersionLS));
}

}  // namespace

int cmdVersion(const Args&) {
    std::wstring text = L"kdrtool " KDR_VERSION_WTEXT L"\n";
    const std::wstring folder = libraryFolder();
    for (const wchar_t* dll : {L"kdrCmnBS.dll", L"kdrCmnOS.dll", L"kdrCmnIS.dll"})
        text += std::wstring(L"  ") + dll + L" " + fileVersion(folder + dll) + L"\n";
    out(text);
    return 0;
}
