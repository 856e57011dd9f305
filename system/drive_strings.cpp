// The root paths of the volumes: one per volume, the shortest of its drive roots and mounted folders.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "frame/win.h"
#include "kdrCmnOS.h"
#include "kdrbs/paths.h"
#include "system/drive_strings.h"

namespace kdr::sys {

namespace {

constexpr uint32_t kFirstBuffer = 2048;

// Volume keys that differ only by a trailing ':' or '\' are one volume.
struct VolumeKeyLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        const size_t n = std::min(a.size(), b.size());
        const int c = _wcsnicmp(a.c_str(), b.c_str(), n);
        if (c != 0) return c < 0;
        auto ends = [n](const std::wstring& s) { return s.size() == n || s[n] == L':' || s[n] == L'\\'; };
        if (ends(a) && ends(b)) return false;
        return a.size() < b.size();
    }
};

struct Kept {
    std::wstring key, path;
};

uint32_t volumePairs(uint32_t flags, std::vector<wchar_t>& buffer) {
    buffer.assign(kFirstBuffer, 0);
    uint32_t size = kFirstBuffer;
    uint32_t rc = dep_fsGetVolumeNames(0, buffer.data(), &size, flags | KDROS_VOLUME_ALL_PATHS);
    if (rc == ERROR_MORE_DATA) {
        buffer.assign(size, 0);
        rc = dep_fsGetVolumeNames(0, buffer.data(), &size, flags | KDROS_VOLUME_ALL_PATHS);
    }
    return rc;
}

uint32_t driveStrings(std::vector<std::wstring>& list, int driveType, uint32_t flags) {
    std::vector<wchar_t> buffer;
    if (uint32_t rc = volumePairs(flags, buffer)) return rc;
    pickDriveStrings(buffer.data(), buffer.size(), driveType, list);
    return 0;
}

}  // namespace

void pickDriveStrings(const wchar_t* pairs, size_t chars, int driveType, std::vector<std::wstring>& list) {
    std::map<std::wstring, Kept, VolumeKeyLess> kept;
    const wchar_t* p = pairs;
    const wchar_t* const end = pairs + chars;
    // Every string is bounded by the buffer: the last pair may lack its NUL in a damaged buffer.
    auto next = [&](std::wstring& out) {
        const size_t n = wcsnlen(p, static_cast<size_t>(end - p));
        out.assign(p, n);
        p += n < static_cast<size_t>(end - p) ? n + 1 : n;
    };
    while (p < end && *p) {
        Kept pair;
        next(pair.key);
        if (p >= end) break;
        next(pair.path);
        auto it = kept.find(pair.key);
        if (it == kept.end()) {
            kept.emplace(pair.key, pair);
            continue;
        }
        Kept& old = it->second;
        if (pair.key.size() < old.key.size()) {
            kept.erase(it);
            kept.emplace(pair.key, pair);
        } else if (pair.key.size() == old.key.size() &&
                   (pair.path.size() < old.path.size() ||
                    (pair.path.size() == old.path.size() && _wcsicmp(old.path.c_str(), pair.path.c_str()) > 0))) {
            old.path = pair.path;
        }
    }
    for (const auto& [key, value] : kept) {
        if (driveType != KDR_DRIVE_TYPE_ALL) {
            uint32_t type = 0;
            if (dep_fsGetDriveType(value.path.c_str(), &type) != 0 || type != static_cast<uint32_t>(driveType)) continue;
        }
        list.push_back(value.path);
    }
    std::sort(list.begin(), list.end(), [](const std::wstring& a, const std::wstring& b) {
        const bool aSlash = !a.empty() && a[0] == L'\\', bSlash = !b.empty() && b[0] == L'\\';
        if (aSlash != bSlash) return bSlash;
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
}

}  // namespace kdr::sys

extern "C" KDRBS_API uint32_t KDR_CALL fsGetDriveStrings(std::vector<std::wstring>& list, int driveType,
                                                         uint32_t flags) {
    uint32_t rc;
    try {
        list.clear();
        rc = kdr::sys::driveStrings(list, driveType, flags);
    } catch (const std::bad_alloc&) {
        rc = ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (rc) list.clear();
    return rc;
}
