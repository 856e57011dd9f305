// File objects: open, close, input and output, pointer, size, times and range locks.
#include "kdrCmnOS.h"
#include "cmnos/file_object.h"
#include "frame/errors.h"

#include <initializer_list>
#include <new>
#include <utility>

using kdr::os::FileObject;
using kdr::os::fileOf;
using kdr::os::handleOf;

namespace {

// Used for attached handles, which come without a name to probe. Pipes, consoles and handles of
// unknown type are marked as not mappable.
uint32_t handleFlags(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK ? 0 : KDR_HANDLE_NOT_MAPPABLE; }

// Wine's GetFileType touches the last-access time of a file, so an opened name is probed by what it
// is called and by the basic information that only files and folders have. (Wine's
// GetFileInformationByHandle answers the same question but costs 0.4-5 ms a call.)
uint32_t openedNameFlags(const wchar_t* path, HANDLE h) {
    // The && chain stops at the first character that differs, the terminating zero included, so a
    // short path is not read past its end. For a device name the query below is skipped.
    bool deviceName = (path[0] == L'\\' && path[1] == L'\\' && path[2] == L'.' && path[3] == L'\\');
    FILE_BASIC_INFO info;
    return deviceName || !GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) ? KDR_HANDLE_NOT_MAPPABLE
                                                                                             : 0;
}

uint32_t adopt(HANDLE h, uint32_t flags, void** file) {
    kdr::own::UniqueFileHandle owned(h);
    FileObject* object = new (std::nothrow) FileObject{std::move(owned), flags, false, {}};
    if (!object) return ERROR_NOT_ENOUGH_MEMORY;
    *file = object;
    return 0;
}

// Backup-privileged opens need the backup and restore privileges enabled in the process token; they
// are enabled for the open only, so that no other open of the process bypasses the files' security. A
// token that lacks them still opens what ordinary rights allow.
class BackupPrivileges {
public:
    BackupPrivileges() {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, m_token.put())) {
            m_token.take();  // a failed open leaves nothing to close
            return;
        }
        TOKEN_PRIVILEGES* wanted = reinterpret_cast<TOKEN_PRIVILEGES*>(m_wanted);
        wanted->PrivilegeCount = 0;
        for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
            LUID_AND_ATTRIBUTES& p = wanted->Privileges[wanted->PrivilegeCount];
            p.Attributes = SE_PRIVILEGE_ENABLED;
            if (LookupPrivilegeValueW(nullptr, name, &p.Luid)) ++wanted->PrivilegeCount;
        }
        DWORD length = sizeof m_previous;
        m_changed = AdjustTokenPrivileges(m_token.get(), FALSE, wanted, sizeof m_previous,
                                          reinterpret_cast<TOKEN_PRIVILEGES*>(m_previous), &length) != 0;
    }
    // Runs before the failed open's error is read: restoring the privileges must not overwrite it
    // (AdjustTokenPrivileges sets the last error even when it succeeds).
    ~BackupPrivileges() {
        DWORD error = GetLastError();
        if (m_changed)
            AdjustTokenPrivileges(m_token.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(m_previous), 0, nullptr, nullptr);
        SetLastError(error);
    }
    BackupPrivileges(const BackupPrivileges&) = delete;
    BackupPrivileges& operator=(const BackupPrivileges&) = delete;

private:
    kdr::own::UniqueHandle m_token;  // closed after the destructor's body, keeping the last error
    bool m_changed = false;
    // TOKEN_PRIVILEGES declares room for one entry, so one more is added for the second name. The
    // buffers are aligned because they are accessed as that structure.
    alignas(TOKEN_PRIVILEGES) unsigned char m_wanted[sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES)];
    alignas(TOKEN_PRIVILEGES) unsigned char m_previous[sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES)];
};

HANDLE createFile(const wchar_t* name, uint32_t mode, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE h = INVALID_HANDLE_VALUE;
    // Setting file times needs FILE_WRITE_ATTRIBUTES, which GENERIC_WRITE already includes but
    // read access does not. If the open with the extra right fails, the line below tries again
    // without it, so a file that may just be read still opens.
    if ((mode & KDR_OPEN_KEEP_TIMES) && !(mode & KDR_OPEN_WRITE))
        h = CreateFileW(name, access | FILE_WRITE_ATTRIBUTES, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) h = CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
    return h;
}

DWORD optionFlags(uint32_t mode) {
    // The option is a number inside a bit field, not a set of flags, so one open gets at most one
    // of these hints.
    switch ((mode & KDR_OPEN_OPTION_MASK) >> KDR_OPEN_OPTION_SHIFT) {
    case 4: return FILE_ATTRIBUTE_TEMPORARY;
    case 5: return FILE_FLAG_SEQUENTIAL_SCAN;
    case 6: return FILE_FLAG_RANDOM_ACCESS;
    case 7: return FILE_FLAG_WRITE_THROUGH;
    default: return 0;
    }
}

FILETIME toFileTime(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
// The high half is widened before the shift, which would otherwise be done in 32 bits. High 1 and
// low 2 give 0x100000002.
uint64_t fromFileTime(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// ReadFile may return fewer bytes than asked on pipes; keep reading until the end or an error.
uint32_t readAll(HANDLE h, void* buffer, uint32_t count, uint32_t* got) {
    uint32_t total = 0;
    uint32_t rc = 0;
    while (total < count) {
        DWORD n = 0;
        if (!ReadFile(h, static_cast<char*>(buffer) + total, count - total, &n, nullptr)) {
            rc = kdr::err::fromSystem(kdr::err::Call::fileRead, GetLastError());
            break;
        }
        if (n == 0) {
            rc = ERROR_READ_FAULT;
            break;
        }
        total += n;
    }
    if (got) *got = total;
    return rc;
}

OVERLAPPED overlappedAt(uint64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_fsOpenFile(const wchar_t* path, uint32_t mode, void** file, uint32_t attributes) {
    if (!path || !file) return ERROR_INVALID_PARAMETER;
    *file = nullptr;
    DWORD access = 0;
    if (mode & KDR_OPEN_READ) access |= GENERIC_READ;
    if (mode & KDR_OPEN_WRITE) access |= GENERIC_WRITE;
    DWORD share = FILE_SHARE_READ;
    if (mode & KDR_OPEN_SHARE_DELETE) share |= FILE_SHARE_DELETE;
    if (mode & KDR_OPEN_SHARE_WRITE) share |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD disposition = OPEN_EXISTING;
    // KDR_OPEN_CREATE_NEW counts only together with KDR_OPEN_CREATE. CREATE_NEW fails if the file
    // exists, while CREATE_ALWAYS empties it.
    if (mode & KDR_OPEN_CREATE) disposition = (mode & KDR_OPEN_CREATE_NEW) ? CREATE_NEW : CREATE_ALWAYS;
    DWORD flags = optionFlags(mode);
    // Attributes matter only for a file being created. The folder and device bits are removed, as
    // CreateFileW cannot create either.
    if (disposition != OPEN_EXISTING) flags |= attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE);
    kdr::os::SystemName name(path);
    HANDLE h;
    if (mode & KDR_OPEN_BACKUP) {
        BackupPrivileges privileges;
        h = createFile(name.get(), mode, access, share, disposition, flags | FILE_FLAG_BACKUP_SEMANTICS);
    } else {
        h = createFile(name.get(), mode, access, share, disposition, flags);
        // A folder opens only with backup semantics; without the privileges enabled they grant nothing
        // beyond the ordinary rights.
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED && disposition == OPEN_EXISTING) {
            // This query may replace the last error, so for anything but a folder
            // ERROR_ACCESS_DENIED is set again for the return below.
            DWORD a = GetFileAttributesW(name.get());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                h = createFile(name.get(), mode, access, share, disposition, flags | FILE_FLAG_BACKUP_SEMANTICS);
            else
                SetLastError(ERROR_ACCESS_DENIED);
        }
    }
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    return adopt(h, openedNameFlags(name.get(), h), file);
}

// The plain opener already takes the long-path form where a name needs it.
extern "C" uint32_t KDR_CALL dep_fsOpenFileX(const wchar_t* path, uint32_t mode, void** file, uint32_t attributes) {
    return dep_fsOpenFile(path, mode, file, attributes);
}

extern "C" uint32_t KDR_CALL dep_fsAttachHandle(void* handle, void** file) {
    if (!file || !handle || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    return adopt(handle, handleFlags(handle), file);
}

extern "C" uint32_t KDR_CALL dep_fsDuplicateHandle(void* handle, void** file) {
    if (!file) return ERROR_INVALID_PARAMETER;
    *file = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    HANDLE h;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle, self, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) return GetLastError();
    return adopt(h, handleFlags(h), file);
}

extern "C" uint32_t KDR_CALL dep_fsDuplicateFile(void* file, void** duplicate) {
    if (!duplicate) return ERROR_INVALID_PARAMETER;
    *duplicate = nullptr;
    if (!file) return ERROR_INVALID_HANDLE;
    HANDLE h;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handleOf(file), self, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) return GetLastError();
    // The flags are copied because both handles refer to the same open file. They also share one
    // file pointer, so a seek through one moves the other.
    return adopt(h, fileOf(file)->flags, duplicate);
}

extern "C" uint32_t KDR_CALL dep_fsCloseFile(void* file) {
    if (!file) return 0;
    FileObject* object = fileOf(file);
    if (object->keepAccessTime) SetFileTime(object->handle.get(), nullptr, &object->lastAccess, nullptr);
    uint32_t rc = CloseHandle(object->handle.take()) ? 0 : GetLastError();
    delete object;
    return rc;
}

// The handle still belongs to the file object, so the caller must not close it.
extern "C" void* KDR_CALL dep_fsGetAPIHandle(void* file, uint32_t) { return handleOf(file); }

extern "C" uint32_t KDR_CALL dep_fsGetHandleFlags(void* file) { return file ? fileOf(file)->flags : 0; }

extern "C" uint32_t KDR_CALL dep_fsReadFile(void* file, void* buffer, uint32_t count, uint32_t* got) {
    if (got) *got = 0;
    if (!file) return ERROR_INVALID_HANDLE;
    if (!buffer && count) return ERROR_INVALID_PARAMETER;
    return readAll(handleOf(file), buffer, count, got);
}

extern "C" uint32_t KDR_CALL dep_fsSeekReadFile(void* file, uint64_t offset, void* buffer, uint32_t count,
                                                uint32_t* got) {
    if (got) *got = 0;
    if (!file) return ERROR_INVALID_HANDLE;
    if (!buffer && count) return ERROR_INVALID_PARAMETER;
    // Moving the pointer and reading is far cheaper under Wine than a read at an offset, which takes
    // the asynchronous path through the server.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    // The pointer is not put back afterwards: reading 50 bytes at offset 100 leaves it at 150,
    // where the next plain read starts.
    if (!SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN)) return GetLastError();
    return readAll(handleOf(file), buffer, count, got);
}

extern "C" uint32_t KDR_CALL dep_fsWriteFile(void* file, const void* buffer, uint32_t count, uint32_t* written) {
    if (written) *written = 0;
    if (!file) return ERROR_INVALID_HANDLE;
    if (!buffer && count) return ERROR_INVALID_PARAMETER;
    DWORD n = 0;
    BOOL ok = WriteFile(handleOf(file), buffer, count, &n, nullptr);
    if (written) *written = n;
    if (!ok) return GetLastError();
    // A short write that Windows reports as success is turned into an error, with the real count
    // in written.
    return n == count ? 0 : ERROR_WRITE_FAULT;
}

extern "C" uint32_t KDR_CALL dep_fsSetFilePointer(void* file, int64_t offset, uint32_t origin, uint64_t* position) {
    if (!file) return ERROR_INVALID_HANDLE;
    // Origins 0, 1 and 2 are FILE_BEGIN, FILE_CURRENT and FILE_END, so the value is passed on
    // unchanged.
    if (origin > 2) return ERROR_INVALID_PARAMETER;
    LARGE_INTEGER distance, now;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handleOf(file), distance, &now, origin)) return GetLastError();
    if (position) *position = static_cast<uint64_t>(now.QuadPart);
    return 0;
}

extern "C" uint64_t KDR_CALL dep_fsGetFilePointer(void* file) {
    LARGE_INTEGER zero{}, now{};
    // Moving by zero from the current position is how Win32 reports the pointer. A result of 0 can
    // mean the start of the file or a failure.
    if (!file || !SetFilePointerEx(handleOf(file), zero, &now, FILE_CURRENT)) return 0;
    return static_cast<uint64_t>(now.QuadPart);
}

extern "C" uint64_t KDR_CALL dep_fsGetFileSizeHandle(void* file) {
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(handleOf(file), &size)) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

extern "C" uint32_t KDR_CALL dep_fsSetEndOfFile(void* file, uint64_t size) {
    if (!file) return ERROR_INVALID_HANDLE;
    HANDLE h = handleOf(file);
    LARGE_INTEGER zero{}, old{}, target;
    if (!SetFilePointerEx(h, zero, &old, FILE_CURRENT)) return GetLastError();
    target.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(h, target, nullptr, FILE_BEGIN)) return GetLastError();
    uint32_t rc = SetEndOfFile(h) ? 0 : GetLastError();
    // SetEndOfFile cuts at the pointer, so the pointer had to move. It goes back if it still lies
    // inside the file or if the call failed: from 500, a new size of 1000 restores 500, while a
    // size of 200 leaves it at the new end, 200.
    if (static_cast<uint64_t>(old.QuadPart) < size || rc) SetFilePointerEx(h, old, nullptr, FILE_BEGIN);
    return rc;
}

extern "C" uint32_t KDR_CALL dep_fsGetFileInfoHandle(void* file, KdrFileInfo* info) {
    if (!info) return ERROR_INVALID_PARAMETER;
    if (!file) return ERROR_INVALID_HANDLE;
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(handleOf(file), &fi)) return GetLastError();
    info->attributes = fi.dwFileAttributes;
    info->links = fi.nNumberOfLinks;
    info->size = (uint64_t(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    info->creationTime = fromFileTime(fi.ftCreationTime);
    info->lastAccessTime = fromFileTime(fi.ftLastAccessTime);
    info->lastWriteTime = fromFileTime(fi.ftLastWriteTime);
    return 0;
}

extern "C" uint32_t KDR_CALL dep_fsSetFileTime(void* file, const uint64_t* creation, const uint64_t* lastAccess,
                                               const uint64_t* lastWrite) {
    if (!file) return ERROR_INVALID_HANDLE;
    FILETIME c, a, w;
    if (creation) c = toFileTime(*creation);
    if (lastAccess) a = toFileTime(*lastAccess);
    if (lastWrite) w = toFileTime(*lastWrite);
    HANDLE h = handleOf(file);
    BOOL ok = SetFileTime(h, creation ? &c : nullptr, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr);
    if (!ok) return GetLastError();
    // Wine does not honour the all-ones time (the host updates it on reads): the handle also puts the
    // time it found back when it closes.
    FileObject* object = fileOf(file);
    // The time is saved on the first such call only, since a later one could pick up a time
    // already changed by reads.
    if (lastAccess && *lastAccess == ~0ull && !object->keepAccessTime)
        object->keepAccessTime = GetFileTime(h, nullptr, &object->lastAccess, nullptr) != 0;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_fsLockFile(void* file, uint64_t offset, uint64_t length, uint32_t flags,
                                            uint32_t timeoutMs) {
    if (!file) return ERROR_INVALID_HANDLE;
    // Each attempt fails at once instead of blocking, because LockFileEx has no timeout; the loop
    // does the waiting.
    DWORD lockFlags = LOCKFILE_FAIL_IMMEDIATELY | ((flags & KDR_LOCK_SHARED) ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    DWORD start = GetTickCount();
    for (;;) {
        OVERLAPPED ov = overlappedAt(offset);
        if (LockFileEx(handleOf(file), lockFlags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &ov))
            return 0;
        uint32_t rc = GetLastError();
        if (rc != ERROR_LOCK_VIOLATION && rc != ERROR_IO_PENDING) return rc;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. A timeout of 0 gives exactly one attempt.
        if (GetTickCount() - start >= timeoutMs) return ERROR_LOCK_VIOLATION;
        Sleep(5);
    }
}

extern "C" uint32_t KDR_CALL dep_fsUnlockFile(void* file, uint64_t offset, uint64_t length, uint32_t) {
    if (!file) return ERROR_INVALID_HANDLE;
    // Offset and length must be those of the lock call, as Windows does not release part of a
    // locked range.
    OVERLAPPED ov = overlappedAt(offset);
    BOOL ok = UnlockFileEx(handleOf(file), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &ov);
    return ok ? 0 : GetLastError();
}
