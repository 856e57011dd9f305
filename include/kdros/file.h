/* kdrCmnOS files: file objects, input and output, locks, views, attributes and whole-file operations.
 *
 * A file object is an opaque pointer handed out by dep_fsOpenFile, dep_fsAttachHandle or
 * dep_fsDuplicateFile and released by dep_fsCloseFile. Entries whose name ends in X accept names
 * longer than MAX_PATH and add the long-path prefix themselves. */
#ifndef KDROS_FILE_H
#define KDROS_FILE_H
#include "entry.h"

/* dep_fsOpenFile mode bits. Other openers may always read; the share bits also let them delete or
 * rename, or write. Keep-times asks for the right to write attributes, so that the opener can keep
 * the last-access time (the open falls back to plain reading where that right is refused). Create
 * makes a new empty file, replacing one that exists unless KDR_OPEN_CREATE_NEW. */
#define KDR_OPEN_READ         0x1u
#define KDR_OPEN_WRITE        0x2u
#define KDR_OPEN_KEEP_TIMES   0x4u
#define KDR_OPEN_CREATE       0x8u
#define KDR_OPEN_SHARE_DELETE 0x10u
#define KDR_OPEN_SHARE_WRITE  0x20u
#define KDR_OPEN_BACKUP       0x10000000u /* backup-privileged open */
#define KDR_OPEN_CREATE_NEW   0x20000000u /* create only if absent: 80 when the file exists */
/* A 3-bit option field: 4 temporary file, 5 sequential scan, 6 random access, 7 write through. */
#define KDR_OPEN_OPTION_MASK  0x07000000u
#define KDR_OPEN_OPTION_SHIFT 24

/* The usual modes. */
#define KDR_OPEN_MODE_READWRITE 0x03u
#define KDR_OPEN_MODE_READ      0x15u
#define KDR_OPEN_MODE_READ_ALT  0x11u /* read without the right to keep the times */
#define KDR_OPEN_MODE_CREATE    0x0Bu

/* dep_fsGetHandleFlags bits. */
#define KDR_HANDLE_NOT_MAPPABLE 0x1u /* not a disk file: views cannot be made of it */

/* dep_fsMapFile / dep_fsRemapFile access. */
#define KDR_MAP_READ       1u
#define KDR_MAP_COPY       2u /* private writable copy: changes stay in memory */
#define KDR_MAP_READWRITE  4u
#define KDR_MAP_WHOLE_FILE 0x10u /* with size 0: the whole file */

/* dep_fsLockFile flags. */
#define KDR_LOCK_SHARED 0x1u

/* dep_fsExistFile mode bits. */
#define KDR_EXIST_FILES_ONLY 0x1u /* a folder counts as nothing */

/* dep_fsDeleteFile*, dep_fsRemoveFolder* flags. */
#define KDR_REMOVE_FORCE 0x1u /* clear the read-only attribute first */

/* dep_fsCreateFolderX flags. */
#define KDR_FOLDER_PARENTS 0x1u /* create missing parent folders as well */

/* What dep_fsGetFileInfoHandle reports. Times are 100-ns intervals since 1601-01-01 UTC. */
typedef struct KdrFileInfo {
    uint32_t attributes;
    uint32_t links;
    uint64_t size;
    uint64_t creationTime;
    uint64_t lastAccessTime;
    uint64_t lastWriteTime;
} KdrFileInfo;

/* --- file objects ---------------------------------------------------------------------------- */

/* Opens or creates path with a KDR_OPEN_* mode into *file. attributes (0: normal) are given to a
 * created file. Folders open too. KDR_OPEN_BACKUP enables the backup and restore privileges for the
 * open only. 0 or the system's error (87 for null arguments). */
KDROS_ENTRY(uint32_t, dep_fsOpenFile, (const wchar_t* path, uint32_t mode, void** file, uint32_t attributes),
            (path, mode, file, attributes))
/* dep_fsOpenFile for names of any length. */
KDROS_ENTRY(uint32_t, dep_fsOpenFileX, (const wchar_t* path, uint32_t mode, void** file, uint32_t attributes),
            (path, mode, file, attributes))
/* Wraps a system handle into a file object that adopts it (closes it on dep_fsCloseFile). It adopts the
 * handle also when it fails for lack of memory (8: the handle is closed); a null out pointer or an
 * invalid handle gives 6 and leaves the handle to the caller. */
KDROS_ENTRY(uint32_t, dep_fsAttachHandle, (void* handle, void** file), (handle, file))
/* A new file object over a duplicate of a system handle; the handle itself stays the caller's. */
KDROS_ENTRY(uint32_t, dep_fsDuplicateHandle, (void* handle, void** file), (handle, file))
/* A new file object over a duplicate of the system handle of file. */
KDROS_ENTRY(uint32_t, dep_fsDuplicateFile, (void* file, void** duplicate), (file, duplicate))
/* Closes the file object; null is ignored. Views made of it stay valid until dep_fsCloseMap. */
KDROS_ENTRY(uint32_t, dep_fsCloseFile, (void* file), (file))
/* The system handle behind the file object (which 0), or INVALID_HANDLE_VALUE for null. */
KDROS_ENTRY(void*, dep_fsGetAPIHandle, (void* file, uint32_t which), (file, which))
/* KDR_HANDLE_* facts about the file object; 0 for null. */
KDROS_ENTRY(uint32_t, dep_fsGetHandleFlags, (void* file), (file))

/* Reads count bytes at the file pointer. *got (may be null) receives the bytes read. 0 only when every
 * byte was read; 30 on a short read (end of file), or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsReadFile, (void* file, void* buffer, uint32_t count, uint32_t* got),
            (file, buffer, count, got))
/* Reads count bytes at offset (the file pointer ends after them); as dep_fsReadFile. */
KDROS_ENTRY(uint32_t, dep_fsSeekReadFile, (void* file, uint64_t offset, void* buffer, uint32_t count, uint32_t* got),
            (file, offset, buffer, count, got))
/* Writes count bytes at the file pointer. *written (may be null) receives the bytes written. */
KDROS_ENTRY(uint32_t, dep_fsWriteFile, (void* file, const void* buffer, uint32_t count, uint32_t* written),
            (file, buffer, count, written))
/* Moves the file pointer: origin 0 from the start, 1 from the pointer, 2 from the end; *position
 * (may be null) receives the new pointer. 0, 87 for another origin, 131 for a negative target, or the
 * system's error. */
KDROS_ENTRY(uint32_t, dep_fsSetFilePointer, (void* file, int64_t offset, uint32_t origin, uint64_t* position),
            (file, offset, origin, position))
/* The file pointer; 0 on failure (last error set). */
KDROS_ENTRY(uint64_t, dep_fsGetFilePointer, (void* file), (file))
/* The file's size; 0 on failure (last error set). */
KDROS_ENTRY(uint64_t, dep_fsGetFileSizeHandle, (void* file), (file))
/* Sets the end of the file at size (the file pointer is left where it was, or at the new end when it
 * was beyond it). 1224 while views of the file exist. */
KDROS_ENTRY(uint32_t, dep_fsSetEndOfFile, (void* file, uint64_t size), (file, size))
/* Attributes, link count, size and times of the open file. */
KDROS_ENTRY(uint32_t, dep_fsGetFileInfoHandle, (void* file, KdrFileInfo* info), (file, info))
/* Sets the file times given by non-null pointers. A time of all ones leaves that time unchanged by the
 * later use of this handle (the system's rule for the last-access time). */
KDROS_ENTRY(uint32_t, dep_fsSetFileTime,
            (void* file, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite),
            (file, creation, lastAccess, lastWrite))
/* Locks a byte range (exclusive unless KDR_LOCK_SHARED), retrying until timeoutMs have passed
 * (0: one try). 0, 33 when the range stays locked by someone else, or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsLockFile, (void* file, uint64_t offset, uint64_t length, uint32_t flags, uint32_t timeoutMs),
            (file, offset, length, flags, timeoutMs))
/* Releases a range locked by dep_fsLockFile. */
KDROS_ENTRY(uint32_t, dep_fsUnlockFile, (void* file, uint64_t offset, uint64_t length, uint32_t flags),
            (file, offset, length, flags))

/* --- views ----------------------------------------------------------------------------------- */

/* Maps size bytes at offset (a multiple of the allocation granularity) with a KDR_MAP_* access into
 * *address. With KDR_MAP_WHOLE_FILE and size 0 the whole file is mapped. flags is reserved (0). */
KDROS_ENTRY(uint32_t, dep_fsMapFile,
            (void* file, uint32_t access, void** address, uint32_t size, uint64_t offset, uint32_t flags),
            (file, access, address, size, offset, flags))
/* Moves the view at oldAddress to size bytes at offset of the same file. Without keepOld the old view
 * is released, also when the new one cannot be made (*address is then null); with keepOld a second,
 * independent view is made and the old one stays. */
KDROS_ENTRY(uint32_t, dep_fsRemapFile,
            (void* oldAddress, uint32_t access, void** address, uint32_t size, uint64_t offset, uint32_t keepOld),
            (oldAddress, access, address, size, offset, keepOld))
/* Releases a view made by dep_fsMapFile or dep_fsRemapFile; null is ignored. flags is reserved (0). */
KDROS_ENTRY(uint32_t, dep_fsCloseMap, (void* address, uint32_t flags), (address, flags))

/* --- WOW64 file-system redirection ----------------------------------------------------------- */

/* Turns off the redirection of system32 for the calling thread: 1 when it was turned off (give
 * *previous to dep_fsRevertWow64Redirection), 0 when there is nothing to turn off (not under WOW64,
 * or a system without the switch). */
KDROS_ENTRY(uint8_t, dep_fsDisableWow64Redirection, (void** previous), (previous))
/* Restores the state saved by dep_fsDisableWow64Redirection. 0 or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsRevertWow64Redirection, (void* previous), (previous))

/* --- names ----------------------------------------------------------------------------------- */

/* 1 when name needs the long-path form to be opened (too long for the plain form), else 0. */
KDROS_ENTRY(uint8_t, dep_fsUseNTLongPath, (const wchar_t* name), (name))
/* A new copy of name in the long-path form ("\\?\C:\..." or "\\?\UNC\server\..."), released with
 * dep_fsFreeNTLongPath; null without memory. */
KDROS_ENTRY(wchar_t*, dep_fsGetNTLongPath, (const wchar_t* name), (name))
/* Releases a copy made by dep_fsGetNTLongPath; null is ignored. */
KDROS_ENTRY(void, dep_fsFreeNTLongPath, (wchar_t* longPath), (longPath))
/* The attributes of the named entry into *attributes. 0 or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsGetFileAttributes, (const wchar_t* name, uint32_t* attributes), (name, attributes))
/* Sets the attributes of the named entry. 0 or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsSetFileAttributesX, (const wchar_t* name, uint32_t attributes), (name, attributes))
/* 0 nothing, below 0 a folder, above 0 a file (KDR_EXIST_* mode); the X form takes long names. */
KDROS_ENTRY(int, dep_fsExistFile, (const wchar_t* name, uint32_t mode), (name, mode))
KDROS_ENTRY(int, dep_fsExistFileX, (const wchar_t* name, uint32_t mode), (name, mode))
/* Deletes a file (KDR_REMOVE_* flags). */
KDROS_ENTRY(uint32_t, dep_fsDeleteFileX, (const wchar_t* name, uint32_t flags), (name, flags))
/* As dep_fsDeleteFileX; a file still in use is marked to go when its last handle closes (0). */
KDROS_ENTRY(uint32_t, dep_fsDeleteFileLaterX, (const wchar_t* name, uint32_t flags), (name, flags))
/* Removes an empty folder. */
KDROS_ENTRY(uint32_t, dep_fsRemoveFolderX, (const wchar_t* name, uint32_t flags), (name, flags))
/* Removes the contents of a folder to depth levels (-1: all), files with dep_fsDeleteFileLaterX, and
 * the folder itself when removeSelf is set. The first failure is returned; the rest is still tried. */
KDROS_ENTRY(uint32_t, dep_fsRemoveFolderRecursiveX, (const wchar_t* name, int removeSelf, uint32_t flags, int depth),
            (name, removeSelf, flags, depth))
/* Creates a folder (KDR_FOLDER_* flags). 0, 183 when it exists, or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsCreateFolderX, (const wchar_t* name, uint32_t flags), (name, flags))
/* Copies a file; with failIfExists an existing target gives 80. */
KDROS_ENTRY(uint32_t, dep_fsCopyFileX, (const wchar_t* from, const wchar_t* to, int failIfExists),
            (from, to, failIfExists))
/* Moves or renames a file or folder, across volumes too; flags are the system's move flags (0: the
 * target must not exist). reserved is 0. */
KDROS_ENTRY(uint32_t, dep_fsMoveFileX, (const wchar_t* from, const wchar_t* to, uint32_t flags, uint32_t reserved),
            (from, to, flags, reserved))

#endif
