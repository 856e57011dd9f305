// Whole-file operations by name: long-path forms, attributes, existence, deleting, folders, copy and
// move.
#include "kdrCmnOS.h"
#include "cmnos/file_object.h"

#include <new>
#include <string>
#include <wchar.h>

namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// The name must not be null. The tests run from left to right and each one fails on a terminator,
// so a name shorter than four characters is not read past its end.
bool hasPrefix(const wchar_t* name) {
    return isSep(name[0]) && isSep(name[1]) && (name[2] == L'?' || name[2] == L'.') && isSep(name[3]);
}

// CreateDirectoryW refuses names longer than MAX_PATH - 12, the shortest of the plain limits.
constexpr size_t kPlainLimit = MAX_PATH - 12;

// Takes away only the read-only bit and keeps the other attributes; a name without that bit is not
// written to.
uint32_t clearReadOnly(const wchar_t* name) {
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(name, attributes & ~FILE_ATTRIBUTE_READONLY))
        return GetLastError();
    return 0;
}

uint32_t deleteFile(const wchar_t* name, uint32_t flags) {
    // The result is not looked at, so the caller sees only the error of the delete itself.
    if (flags & KDR_REMOVE_FORCE) clearReadOnly(name);
    return DeleteFileW(name) ? 0 : GetLastError();
}

uint32_t removeFolder(const wchar_t* name, uint32_t flags) {
    if (flags & KDR_REMOVE_FORCE) clearReadOnly(name);
    return RemoveDirectoryW(name) ? 0 : GetLastError();
}

uint32_t deleteLater(const wchar_t* name, uint32_t flags) {
    uint32_t rc = deleteFile(name, flags);
    if (rc != ERROR_SHARING_VIOLATION && rc != ERROR_ACCESS_DENIED) return rc;
    // In use: let the last handle take it away.
    kdr::own::UniqueFileHandle h(CreateFileW(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (h) return 0;  // the file goes when h does
    return MoveFileExW(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? 0 : rc;
}

uint32_t removeTree(const std::wstring& folder, bool removeSelf, uint32_t flags, int depth) {
    uint32_t first = 0;
    auto keep = [&first](uint32_t rc) {
        if (rc && !first) first = rc;
    };
    if (depth != 0) {
        WIN32_FIND_DATAW fd;
        // Closed at the end of this block, before the folder itself goes.
        kdr::own::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &fd));
        if (find) {
            do {
                if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
                std::wstring full = folder + L"\\" + fd.cFileName;
                bool isFolder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                // A linked folder goes as a link; what it points to is not ours to empty.
                if (isFolder && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    keep(removeTree(full, true, flags, depth < 0 ? depth : depth - 1));
                else if (isFolder)
                    keep(removeFolder(full.c_str(), flags));
                else
                    keep(deleteLater(full.c_str(), flags));
            } while (FindNextFileW(find.get(), &fd));
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            keep(GetLastError());
        }
    }
    if (removeSelf) keep(removeFolder(folder.c_str(), flags));
    return first;
}

uint32_t createFolder(const std::wstring& name, uint32_t flags) {
    if (CreateDirectoryW(name.c_str(), nullptr)) return 0;
    uint32_t rc = GetLastError();
    if (rc != ERROR_PATH_NOT_FOUND || !(flags & KDR_FOLDER_PARENTS)) return rc;
    size_t cut = name.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return rc;
    uint32_t parent = createFolder(name.substr(0, cut), flags);
    // Someone else may have created the parent in the meantime, which serves as well.
    if (parent && parent != ERROR_ALREADY_EXISTS) return parent;
    return CreateDirectoryW(name.c_str(), nullptr) ? 0 : GetLastError();
}

// Returns 1 for a file, -1 for a folder and 0 for nothing, so a plain truth test accepts folders
// too. A name whose attributes cannot be read also counts as 0, whatever the reason.
int existence(const wchar_t* name, uint32_t mode) {
    if (!name || !*name) return 0;
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return (mode & KDR_EXIST_FILES_ONLY) ? 0 : -1;
    return 1;
}

}  // namespace

namespace kdr::os {

// Without a long form m_text borrows the caller's pointer, so that string must outlive this
// object. A null name stays null, and a failed conversion falls back to the plain name.
SystemName::SystemName(const wchar_t* name) : m_text(name) {
    if (name && dep_fsUseNTLongPath(name)) {
        m_long = dep_fsGetNTLongPath(name);
        if (m_long) m_text = m_long;
    }
}

SystemName::~SystemName() { dep_fsFreeNTLongPath(m_long); }

}  // namespace kdr::os

using kdr::os::SystemName;

// A name of 247 characters stays plain and one of 248 is converted; a name that already has a
// prefix is left alone.
extern "C" uint8_t KDR_CALL dep_fsUseNTLongPath(const wchar_t* name) {
    return name && !hasPrefix(name) && wcslen(name) >= kPlainLimit;
}

// The result is allocated here and belongs to the caller, who gives it back through
// dep_fsFreeNTLongPath. Null means failure.
extern "C" wchar_t* KDR_CALL dep_fsGetNTLongPath(const wchar_t* name) {
    if (!name) return nullptr;
    DWORD n = GetFullPathNameW(name, 0, nullptr, nullptr);
    if (n == 0) return nullptr;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(name, n, &full[0], nullptr);
    full.resize(n);
    std::wstring out;
    // C:\a becomes \\?\C:\a, and \\srv\share\f loses its two leading separators to become
    // \\?\UNC\srv\share\f.
    if (hasPrefix(full.c_str()))
        out = full;
    else if (isSep(full[0]) && isSep(full[1]))
        out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        out = L"\\\\?\\" + full;
    wchar_t* copy = new (std::nothrow) wchar_t[out.size() + 1];
    if (copy) wmemcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

extern "C" void KDR_CALL dep_fsFreeNTLongPath(wchar_t* longPath) { delete[] longPath; }

extern "C" uint32_t KDR_CALL dep_fsGetFileAttributes(const wchar_t* name, uint32_t* attributes) {
    if (!name || !attributes) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    DWORD a = GetFileAttributesW(sys.get());
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError();
    *attributes = a;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_fsSetFileAttributesX(const wchar_t* name, uint32_t attributes) {
    if (!name) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    return SetFileAttributesW(sys.get(), attributes) ? 0 : GetLastError();
}

extern "C" int KDR_CALL dep_fsExistFile(const wchar_t* name, uint32_t mode) { return existence(name, mode); }

// A null name is allowed here: SystemName passes it through and existence answers 0.
extern "C" int KDR_CALL dep_fsExistFileX(const wchar_t* name, uint32_t mode) {
    SystemName sys(name);
    return existence(sys.get(), mode);
}

extern "C" uint32_t KDR_CALL dep_fsDeleteFileX(const wchar_t* name, uint32_t flags) {
    if (!name) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    return deleteFile(sys.get(), flags);
}

extern "C" uint32_t KDR_CALL dep_fsDeleteFileLaterX(const wchar_t* name, uint32_t flags) {
    if (!name) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    return deleteLater(sys.get(), flags);
}

extern "C" uint32_t KDR_CALL dep_fsRemoveFolderX(const wchar_t* name, uint32_t flags) {
    if (!name) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    return removeFolder(sys.get(), flags);
}

// With removeSelf 0 the folder is emptied but stays. The depth has the same meaning as in
// removeTree.
extern "C" uint32_t KDR_CALL dep_fsRemoveFolderRecursiveX(const wchar_t* name, int removeSelf, uint32_t flags,
                                                          int depth) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    // A copy, so that trailing separators can be cut off before removeTree appends its own.
    std::wstring folder = sys.get();
    while (folder.size() > 1 && isSep(folder.back())) folder.pop_back();
    return removeTree(folder, removeSelf != 0, flags, depth);
}

extern "C" uint32_t KDR_CALL dep_fsCreateFolderX(const wchar_t* name, uint32_t flags) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    SystemName sys(name);
    return createFolder(sys.get(), flags);
}

extern "C" uint32_t KDR_CALL dep_fsCopyFileX(const wchar_t* from, const wchar_t* to, int failIfExists) {
    if (!from || !to) return ERROR_INVALID_PARAMETER;
    SystemName a(from), b(to);
    return CopyFileW(a.get(), b.get(), failIfExists) ? 0 : GetLastError();
}

extern "C" uint32_t KDR_CALL dep_fsMoveFileX(const wchar_t* from, const wchar_t* to, uint32_t flags, uint32_t) {
    if (!from || !to) return ERROR_INVALID_PARAMETER;
    SystemName a(from), b(to);
    // The added flag lets a file move to another volume by copy and delete, where a plain rename
    // would fail.
    return MoveFileExW(a.get(), b.get(), flags | MOVEFILE_COPY_ALLOWED) ? 0 : GetLastError();
}
