// The tracker client: each request is one synchronous device-control call on the tracker's device.
// The client keeps no state of its own beyond the default device name.
#include "system/usn_tracker.h"

#include <string.h>
#include <wchar.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "frame/os_owner.h"
#include "frame/owner.h"
#include "frame/win.h"
#include "kdrCmnOS.h"
#include "kdrbs/paths.h"
#include "kdrbs/usn.h"

namespace kdr::sys {

namespace {

constexpr uint32_t kBadArguments = 160;
constexpr uint32_t kNoMemory = ERROR_NOT_ENOUGH_MEMORY;
constexpr uint32_t kWrongDisk = ERROR_WRONG_DISK;      // 34
constexpr uint32_t kOverflow = ERROR_BUFFER_OVERFLOW;  // 111
constexpr size_t kDeviceChars = 192;
constexpr size_t kConvertExtra = 128;
constexpr size_t kWalkChars = 260;
constexpr uint32_t kReparsePoint = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr uint32_t kDirectory = FILE_ATTRIBUTE_DIRECTORY;
constexpr size_t kCheckpointOutput = 16;

std::mutex g_defaultLock;
std::wstring g_defaultDevice;

uint32_t lastErrorOr(uint32_t fallback) {
    const DWORD e = GetLastError();
    return e ? e : fallback;
}

// The tracker of one call: the caller's, or the default device opened for the call (usnOpenTracker
// leaves null when it fails). Closing an opened one keeps the request's error.
class CallTracker {
public:
    uint32_t open(void* given) {
        if (given) {
            m_handle = given;
            return 0;
        }
        const uint32_t rc = usnOpenTracker(m_opened.put(), nullptr);
        m_handle = m_opened.get();
        return rc;
    }
    HANDLE handle() const { return m_handle; }

private:
    kdr::own::UniqueHandle m_opened;
    void* m_handle = nullptr;
};

uint32_t send(HANDLE tracker, uint32_t fn, const void* in, size_t inBytes, void* out, uint32_t outBytes) {
    if (inBytes > 0xFFFFFFFFu) return kBadArguments;
    DWORD returned = 0;
    if (!DeviceIoControl(tracker, USN_CONTROL_CODE(fn), const_cast<void*>(in), static_cast<DWORD>(inBytes), out,
                         outBytes, &returned, nullptr))
        return lastErrorOr(ERROR_GEN_FAILURE);
    return 0;
}

// A drive-letter path in its native form, into a buffer of the path's length + 128 characters.
uint32_t toNative(const wchar_t* path, std::vector<wchar_t>& native) {
    const size_t length = wcslen(path);
    if (length + kConvertExtra > 0xFFFFFFFFu) return kBadArguments;
    try {
        native.assign(length + kConvertExtra, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    SetLastError(0);
    if (!ConvertDosPathToNtPath(path, native.data(), static_cast<uint32_t>(native.size())))
        return lastErrorOr(ERROR_INVALID_DATA);
    return 0;
}

// One checkpoint request: the record's form, the by-handle or by-path block, 16 bytes back.
uint32_t checkpoint(void* tracker, const UsnCheckpointRecord* record, uint32_t byPathFn, uint32_t byHandleFn,
                    uint32_t maskLow, uint32_t maskHigh, uint8_t (&out)[kCheckpointOutput]) {
    memset(out, 0, sizeof out);
    if (!record) return kBadArguments;
    std::vector<wchar_t> converted;
    const wchar_t* native = nullptr;
    if (!record->file) {
        if (record->ntPath) {
            native = record->ntPath;
        } else if (record->path) {
            if (uint32_t rc = toNative(record->path, converted)) return rc;
            native = converted.data();
        } else {
            return kBadArguments;
        }
    }
    CallTracker call;
    if (uint32_t rc = call.open(tracker)) return rc;
    if (record->file) {
        uint32_t block[4] = {maskLow, maskHigh,
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dep_fsGetAPIHandle(record->file, 0))),
                             0};
        return send(call.handle(), byHandleFn, block, sizeof block, out, sizeof out);
    }
    if (byPathFn == 0) return kBadArguments;
    const size_t chars = wcslen(native) + 1;
    std::vector<uint8_t> block;
    try {
        block.resize(8 + 2 * chars);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    memcpy(block.data(), &maskLow, 4);
    memcpy(block.data() + 4, &maskHigh, 4);
    memcpy(block.data() + 8, native, 2 * chars);
    return send(call.handle(), byPathFn, block.data(), block.size(), out, sizeof out);
}

uint32_t checkpointAnswer(void* tracker, const UsnCheckpointRecord* record, uint32_t byPathFn, uint32_t byHandleFn,
                          uint32_t maskLow, uint32_t maskHigh, uint32_t* answer) {
    uint8_t out[kCheckpointOutput];
    const uint32_t rc = checkpoint(tracker, record, byPathFn, byHandleFn, maskLow, maskHigh, out);
    if (answer) memcpy(answer, out, 4);
    return rc;
}

// A database request: the optional path in native form with its NUL, 4 bytes back.
uint32_t database(void* tracker, uint32_t fn, const wchar_t* path, uint32_t* answer) {
    uint32_t out = 0;
    std::vector<wchar_t> native;
    uint32_t rc = path ? toNative(path, native) : 0;
    if (rc == 0) {
        CallTracker call;
        rc = call.open(tracker);
        if (rc == 0) {
            const size_t bytes = path ? 2 * (wcslen(native.data()) + 1) : 0;
            rc = send(call.handle(), fn, path ? native.data() : nullptr, bytes, &out, sizeof out);
        }
    }
    if (answer) *answer = out;
    return rc;
}

// The volume serial check of a directory checkpoint; any failure to learn the serial skips it.
bool onOtherVolume(const wchar_t* folder, uint32_t serial) {
    KdrDriveRootInfo info{};
    if (dep_fsExtractDriveRoot(folder, nullptr, &info, 0) != 0) return false;
    const size_t rootChars = info.rootLength;  // counted from the text's start, a prefix included
    if (rootChars == 0 || rootChars >= 259 || rootChars > wcslen(folder)) return false;
    std::wstring root(folder, rootChars);
    if (root.back() != L'\\') root.push_back(L'\\');
    DWORD actual = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &actual, nullptr, nullptr, nullptr, 0)) return false;
    return actual != serial;
}

uint32_t walk(HANDLE tracker, const wchar_t* folder, uint32_t maskLow, uint32_t maskHigh) {
    wchar_t prefix[kWalkChars];
    const size_t given = wcsnlen(folder, kWalkChars - 1);
    wmemcpy(prefix, folder, given);
    size_t length = given;
    if (length == 0 || prefix[length - 1] != L'\\') {
        if (length + 1 < kWalkChars) prefix[length++] = L'\\';
    }
    prefix[length] = 0;
    if (length >= kWalkChars - 1) return kOverflow;
    kdr::own::UniqueOsFind find;
    KdrFindData entry;
    const uint32_t listed = dep_fsFindFirst((std::wstring(prefix) + L"*").c_str(), find.put(), &entry);
    if (listed != 0) return listed;
    do {
        if (entry.attributes & kReparsePoint) continue;
        const size_t nameLength = wcslen(entry.name);
        if (length + nameLength >= kWalkChars) continue;
        wchar_t full[kWalkChars];
        wmemcpy(full, prefix, length);
        wmemcpy(full + length, entry.name, nameLength);
        full[length + nameLength] = 0;
        if (!(entry.attributes & kDirectory)) {
            const UsnCheckpointRecord record{full, nullptr, nullptr};
            uint32_t ignored = 0;
            usnCreateFileCheckpoint(tracker, &record, maskLow, maskHigh, &ignored);
        } else if (wcscmp(entry.name, L".") != 0 && wcscmp(entry.name, L"..") != 0) {
            walk(tracker, full, maskLow, maskHigh);
        }
    } while (dep_fsFindNext(find.get(), &entry) == 0);
    return 0;
}

}  // namespace

std::wstring defaultTrackerDevice() {
    std::lock_guard<std::mutex> hold(g_defaultLock);
    return g_defaultDevice.empty() ? std::wstring(USN_DEFAULT_DEVICE) : g_defaultDevice;
}

void setDefaultTrackerDevice(const std::wstring& name) {
    std::lock_guard<std::mutex> hold(g_defaultLock);
    g_defaultDevice = name;
}

uint32_t openTracker(void** tracker, const wchar_t* deviceName) {
    if (!tracker) return kBadArguments;
    *tracker = nullptr;
    const std::wstring name = deviceName ? std::wstring(deviceName) : defaultTrackerDevice();
    if (name.size() > USN_DEVICE_NAME_MAX) return kBadArguments;
    const std::wstring device = L"\\\\.\\" + name;
    static_assert(4 + USN_DEVICE_NAME_MAX + 1 == kDeviceChars);
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastErrorOr(ERROR_FILE_NOT_FOUND);
    *tracker = h;
    return 0;
}

uint32_t createDirCheckpoint(void* tracker, const wchar_t* folder, uint32_t serial, uint32_t maskLow,
                             uint32_t maskHigh) {
    if (!folder) return kBadArguments;
    if (serial != 0 && onOtherVolume(folder, serial)) return kWrongDisk;
    {
        // The length check comes before the device is opened.
        const size_t n = wcsnlen(folder, kWalkChars);
        const size_t withSeparator = n == 0 || folder[n - 1] != L'\\' ? n + 1 : n;
        if (n >= kWalkChars - 1 || withSeparator >= kWalkChars - 1) return kOverflow;
    }
    CallTracker call;
    if (uint32_t rc = call.open(tracker)) return rc;
    return walk(call.handle(), folder, maskLow, maskHigh);
}

uint32_t databaseExport(void* tracker, uint32_t fn, const wchar_t* path, uint32_t* answer) {
    if (answer) *answer = 0;
    try {
        return database(tracker, fn, path, answer);
    } catch (...) {
        return kNoMemory;
    }
}

}  // namespace kdr::sys

using namespace kdr::sys;

#define KDR_USN_GUARD(expr) \
    try {                   \
        return expr;        \
    } catch (...) {         \
        return kNoMemory;   \
    }

extern "C" {

KDRBS_API uint32_t KDR_CALL usnOpenTracker(void** tracker, const wchar_t* deviceName) {
    KDR_USN_GUARD(openTracker(tracker, deviceName))
}

KDRBS_API uint32_t KDR_CALL usnCloseTracker(void* tracker) {
    if (!tracker) return kBadArguments;
    return CloseHandle(static_cast<HANDLE>(tracker)) ? 0 : lastErrorOr(ERROR_INVALID_HANDLE);
}

KDRBS_API uint32_t KDR_CALL usnCheckVolume(void* tracker, const UsnCheckpointRecord* record, uint32_t* answer) {
    if (answer) *answer = 0;
    KDR_USN_GUARD(checkpointAnswer(tracker, record, 0, USN_FN_CHECK_VOLUME, 0, 0, answer))
}

KDRBS_API uint32_t KDR_CALL usnCreateFileCheckpoint(void* tracker, const UsnCheckpointRecord* record, uint32_t maskLow,
                                                    uint32_t maskHigh, uint32_t* answer) {
    if (answer) *answer = 0;
    KDR_USN_GUARD(checkpointAnswer(tracker, record, USN_FN_CREATE_BY_PATH, USN_FN_CREATE_BY_HANDLE, maskLow,
                                   maskHigh, answer))
}

KDRBS_API uint32_t KDR_CALL usnValidateFileCheckpoint(void* tracker, const UsnCheckpointRecord* record,
                                                      uint32_t maskLow, uint32_t maskHigh, uint32_t* answer) {
    if (answer) *answer = 0;
    KDR_USN_GUARD(checkpointAnswer(tracker, record, USN_FN_VALIDATE_BY_PATH, USN_FN_VALIDATE_BY_HANDLE, maskLow,
                                   maskHigh, answer))
}

KDRBS_API uint32_t KDR_CALL usnDeleteFileCheckpoint(void* tracker, const UsnCheckpointRecord* record, uint32_t maskLow,
                                                    uint32_t maskHigh, uint32_t* answer) {
    if (answer) *answer = 0;
    KDR_USN_GUARD(checkpointAnswer(tracker, record, USN_FN_DELETE_BY_PATH, USN_FN_DELETE_BY_HANDLE, maskLow,
                                   maskHigh, answer))
}

KDRBS_API uint32_t KDR_CALL usnGetMaskFileCheckpoint(void* tracker, const UsnCheckpointRecord* record, uint64_t* mask,
                                                     uint32_t* answer) {
    if (mask) *mask = 0;
    if (answer) *answer = 0;
    try {
        uint8_t out[kCheckpointOutput];
        const uint32_t rc = checkpoint(tracker, record, USN_FN_MASK_BY_PATH, USN_FN_MASK_BY_HANDLE, 0, 0, out);
        if (mask) memcpy(mask, out + 8, 8);
        if (answer) memcpy(answer, out, 4);
        return rc;
    } catch (...) {
        return kNoMemory;
    }
}

KDRBS_API uint32_t KDR_CALL usnCreateDirCheckpoint(void* tracker, const wchar_t* folder, uint32_t serial,
                                                   uint32_t maskLow, uint32_t maskHigh) {
    KDR_USN_GUARD(createDirCheckpoint(tracker, folder, serial, maskLow, maskHigh))
}

KDRBS_API uint32_t KDR_CALL usnPurgeDatabase(void* tracker, const wchar_t* path, uint32_t* answer) {
    return databaseExport(tracker, USN_FN_PURGE_DATABASE, path, answer);
}

KDRBS_API uint32_t KDR_CALL usnSaveDatabase(void* tracker, const wchar_t* path, uint32_t* answer) {
    return databaseExport(tracker, USN_FN_SAVE_DATABASE, path, answer);
}

KDRBS_API uint32_t KDR_CALL usnSaveAll(void* tracker, uint32_t* answer) {
    return databaseExport(tracker, USN_FN_SAVE_ALL, nullptr, answer);
}

KDRBS_API uint32_t KDR_CALL usnSetWorkingFolder(void* tracker, const wchar_t* folder, uint32_t* answer) {
    return databaseExport(tracker, USN_FN_WORKING_FOLDER, folder, answer);
}

KDRBS_API uint32_t KDR_CALL usnClean(void* tracker, uint32_t* answer) {
    if (answer) *answer = 0;
    try {
        // The driver asks for the request twice in a row; the second answer is the one that counts.
        CallTracker call;
        if (uint32_t rc = call.open(tracker)) return rc;
        database(call.handle(), USN_FN_CLEAN, nullptr, nullptr);
        return database(call.handle(), USN_FN_CLEAN, nullptr, answer);
    } catch (...) {
        return kNoMemory;
    }
}

KDRBS_API uint32_t KDR_CALL usnGetCommitedRecordsCount(void* tracker, uint32_t* count) {
    return databaseExport(tracker, USN_FN_COMMITTED_COUNT, nullptr, count);
}

KDRBS_API uint32_t KDR_CALL usnCleanObsoleteDBS(void* tracker, uint32_t* answer) {
    return databaseExport(tracker, USN_FN_CLEAN_OBSOLETE, nullptr, answer);
}

}  // extern "C"
