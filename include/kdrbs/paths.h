/* kdrCmnBS path namespaces and drives.
 *
 * Three names of one file: the native device path the kernel uses ("\Device\HarddiskVolume1\x"), the
 * drive-letter path ("C:\x", or a folder another volume is mounted on) and the volume GUID path
 * ("\\?\Volume{GUID}\x"). The conversions take (input, output, output capacity in characters) and
 * return nonzero on success; on failure the thread's last error says why: 160 bad arguments, 13 a
 * malformed path, 122 an output too small (also when only the NUL does not fit), 3 no volume holds the
 * path, 1784 a null output where one is needed, else the error of the failing system call. They never
 * write past the capacity. */
#ifndef KDRBS_PATHS_H
#define KDRBS_PATHS_H
#include "../kdr_common.h"
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Drive-letter or volume GUID path to native path. */
KDR_EXTERN_C KDRBS_API int KDR_CALL ConvertGuidPathToNtPath(const wchar_t* path, wchar_t* out, uint32_t size);
/* Drive-letter path to native path, following folders on which another volume is mounted. */
KDR_EXTERN_C KDRBS_API int KDR_CALL ConvertDosPathToNtPath(const wchar_t* path, wchar_t* out, uint32_t size);
/* Native path to volume GUID path. */
KDR_EXTERN_C KDRBS_API int KDR_CALL ConvertNtPathToGuidPath(const wchar_t* path, wchar_t* out, uint32_t size);
/* Native path to drive-letter (or mounted-folder) path, else to the volume GUID path. */
KDR_EXTERN_C KDRBS_API int KDR_CALL ConvertNtPathToDosPath(const wchar_t* path, wchar_t* out, uint32_t size);

/* True when path names one of the operating system's critical files (directly in the Windows folder
 * or in its system32 folder, as the kdrCmnIS list says); "\\?\", "\\.\" and "*RAW:" prefixes are
 * looked through. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL fsIsCriticalSystemFile(const wchar_t* path);

/* Reads count bytes at offset of the named file; *bytesRead (may be null) gets the bytes read. 0 or
 * the error of opening or reading (30 for a short read). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL fsReadFileFromName(const wchar_t* path, uint64_t offset, void* buffer,
                                                            uint32_t count, uint32_t* bytesRead);
/* Reads one line of UTF-16 text at the position of a kdrCmnOS file into buffer (capacity size
 * characters, at least 2), NUL-terminated without its line end; the position moves past the line end
 * and every empty line after it. A line longer than the buffer comes in pieces. 0, 38 at the end of
 * the file, 160 for a null argument, 122 for a size below 2. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL fsReadFileLine(void* file, wchar_t* buffer, uint32_t size);

#define KDR_DRIVE_TYPE_ALL (-1)

#ifdef __cplusplus
#include <string>
#include <vector>
/* One root path per volume (the shortest of its drive roots and mounted folders) into list, those not
 * beginning with '\' first, each group in case-insensitive order. driveType (KDR_DRIVE_TYPE_ALL, or a
 * GetDriveType value) keeps only volumes of that type. 0, 8 without memory, or the error of the volume
 * query (then the list is empty). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL fsGetDriveStrings(std::vector<std::wstring>& list, int driveType,
                                                           uint32_t flags);
#endif

#endif
