/* kdrCmnOS path names: drive, share and volume roots. */
#ifndef KDROS_NAMES_H
#define KDROS_NAMES_H
#include "entry.h"

/* What dep_fsExtractDriveRoot found; the third field is the root's length in characters. */
typedef struct KdrDriveRootInfo {
    uint32_t kind;       /* KDR_ROOT_* */
    uint32_t prefixLength; /* characters of a "\\?\" or "\\.\" prefix before the root, else 0 */
    uint32_t rootLength; /* characters of the root in the text, separator included when present */
    uint32_t reserved;
} KdrDriveRootInfo;

#define KDR_ROOT_NONE   0u
#define KDR_ROOT_DRIVE  1u /* C: or C:\ (optionally behind \\?\ or \\.\) */
#define KDR_ROOT_SHARE  2u /* \\server\share\ (or \\?\UNC\server\share\) */
#define KDR_ROOT_VOLUME 3u /* \\?\Volume{GUID}\ */

/* Flag bit: the root written to root (when non-null) ends with one '\'. */
#define KDR_ROOT_WITH_SEPARATOR 0x2u

/* Finds the root of path. root (capacity MAX_PATH characters, may be null) receives its text; info
 * (may be null) its description. 0 when a root was found, 161 (ERROR_BAD_PATHNAME) when the path has
 * none, 87 for a null path. */
KDROS_ENTRY(uint32_t, dep_fsExtractDriveRoot,
            (const wchar_t* path, wchar_t* root, KdrDriveRootInfo* info, uint32_t flags),
            (path, root, info, flags))

#ifdef __cplusplus
#include <string>
/* The full path of path (GetFullPathNameW) into *full. 0, 87 for null arguments, or the system's
 * error (the text is then empty). */
KDROS_ENTRY(uint32_t, dep_fsGetFullPathName, (const wchar_t* path, std::wstring* full), (path, full))
/* The process's current folder into *folder. 0 or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsGetCurFol, (std::wstring* folder), (folder))
/* The file name of a loaded module (null: the program) into *name: the full path when fullPath is set,
 * else only the part after the last '\'. 0 or the system's error (the text is then empty). */
KDROS_ENTRY(uint32_t, dep_osGetModName, (void* module, std::wstring* name, bool fullPath), (module, name, fullPath))
#endif

#endif
