// Whether a path names a critical system file, and two small file readers.
#include <string.h>
#include <wchar.h>

#include <string>

#include "frame/settings.h"
#include "frame/os_owner.h"
#include "frame/win.h"
#include "kdrCmnIS.h"
#include "kdrCmnOS.h"
#include "kdrbs/paths.h"

namespace kdr::sys {

namespace {

constexpr size_t kSystemSubfolder = 9;  // "system32\"
constexpr size_t kLongestName = 260;
constexpr uint32_t kBadArguments = 160;
constexpr uint32_t kEndOfFile = 38;

bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!text[i]) return false;
        if (towupper(text[i]) != towupper(prefix[i])) return false;
    }
    return true;
}

std::wstring upperAscii(const wchar_t* text) {
    std::wstring s = text;
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    return s;
}

const CriticalSystemFile* findCritical(const std::wstring& name) {
    uint32_t count = 0;
    const CriticalSystemFile* list = GetCriticalSystemFiles(&count);
    if (!list) return nullptr;
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const int c = list[mid].name ? wcscmp(list[mid].name, name.c_str()) : -1;
        if (c == 0) return &list[mid];
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

bool criticalOnThisVersion(uint32_t flags) {
    const uint32_t since = flags & 0xF0;
    if (since <= 0x40) return true;
    if (since == KDRIS_CRIT_SINCE_2000) return dep_osIsWin2kOrBetter() != 0;
    if (since == KDRIS_CRIT_SINCE_XP) return dep_osIsWinXPOrBetter() != 0;
    if (since == KDRIS_CRIT_SINCE_VISTA) return dep_osIsVistaOrBetter() != 0;
    return false;
}

bool isCritical(const wchar_t* path) {
    if (!path) return false;
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) path += 4;
    if (path[0] == L'*' && wcsncmp(path + 1, L"RAW:", 4) == 0) path += 5;
    const frame::ProductSettings* s = frame::settings();
    if (!s || s->systemFolder.empty()) return false;
    const std::wstring& windows = s->systemFolder;
    if (!startsWithNoCase(path, windows.c_str(), windows.size())) return false;
    const wchar_t* inside = path + windows.size();
    const wchar_t* slash = wcsrchr(inside, L'\\');
    const wchar_t* name = slash ? slash + 1 : inside;
    if (!*name) return false;
    const size_t middle = static_cast<size_t>(name - inside);
    if (middle != 0 && middle != kSystemSubfolder) return false;
    if (wcslen(name) >= kLongestName) return false;
    const CriticalSystemFile* entry = findCritical(upperAscii(name));
    if (!entry) return false;
    switch (entry->flags & 0x0F) {
        case KDRIS_CRIT_IN_WINDOWS:
            if (middle != 0) return false;
            break;
        case KDRIS_CRIT_IN_SYSTEM32:
            if (middle != kSystemSubfolder) return false;
            if (!startsWithNoCase(inside, L"system32\\", kSystemSubfolder) &&
                !(dep_osIsWow64() && startsWithNoCase(inside, L"SysWOW64\\", kSystemSubfolder)))
                return false;
            break;
        default: return false;
    }
    return criticalOnThisVersion(entry->flags);
}

uint32_t readLine(void* file, wchar_t* buffer, uint32_t size) {
    if (!file || !buffer) return kBadArguments;
    if (size < 2) return ERROR_INSUFFICIENT_BUFFER;
    const uint64_t start = dep_fsGetFilePointer(file);
    // Whole characters only, and a byte count that fits 32 bits.
    const uint32_t maxChars = size - 1 > 0x7FFFFFFFu ? 0x7FFFFFFFu : size - 1;
    uint32_t got = 0;
    dep_fsReadFile(file, buffer, maxChars * 2, &got);
    if (got > maxChars * 2) got = maxChars * 2;
    if (got == 0) {
        buffer[0] = 0;
        return kEndOfFile;
    }
    const uint32_t chars = got / 2;
    buffer[chars] = 0;
    uint32_t end = 0;
    while (end < chars && buffer[end] != L'\n' && buffer[end] != L'\r') ++end;
    if (end == chars) return 0;
    uint32_t next = end;
    while (next < chars && (buffer[next] == L'\n' || buffer[next] == L'\r')) ++next;
    buffer[end] = 0;
    dep_fsSetFilePointer(file, static_cast<int64_t>(start + 2ull * next), 0, nullptr);
    return 0;
}

}  // namespace

}  // namespace kdr::sys

extern "C" {

KDRBS_API bool KDR_CALL fsIsCriticalSystemFile(const wchar_t* path) {
    try {
        return kdr::sys::isCritical(path);
    } catch (...) {
        return false;
    }
}

KDRBS_API uint32_t KDR_CALL fsReadFileFromName(const wchar_t* path, uint64_t offset, void* buffer, uint32_t count,
                                               uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (!path || (!buffer && count)) return 160;
    kdr::own::UniqueOsFile file;
    if (uint32_t rc = dep_fsOpenFile(path, KDR_OPEN_MODE_READ, file.put(), 0)) return rc;
    uint32_t got = 0;
    const uint32_t rc = dep_fsSeekReadFile(file.get(), offset, buffer, count, &got);
    if (bytesRead) *bytesRead = got;
    return rc;
}

KDRBS_API uint32_t KDR_CALL fsReadFileLine(void* file, wchar_t* buffer, uint32_t size) {
    return kdr::sys::readLine(file, buffer, size);
}

}  // extern "C"
