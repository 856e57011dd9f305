/* kdrCmnOS volumes: the volumes' names with the paths they are reached by, and drive types. */
#ifndef KDROS_VOLUME_H
#define KDROS_VOLUME_H
#include "entry.h"

/* dep_fsGetVolumeNames flag: every path of a volume is listed, else only its first. */
#define KDROS_VOLUME_ALL_PATHS 0x10u

/* Pairs of NUL-terminated strings, a volume key and a root path, ended by an empty key, into buffer
 * (capacity *size characters). The key is the volume's GUID name and the path a drive root or a
 * folder the volume is mounted on; on systems without the volume-name functions the drive letters
 * are listed, each keyed by its device. reserved: 0. 0; 234 (ERROR_MORE_DATA) with *size set to the
 * characters needed; 87 for a null buffer or size; 8 without memory; or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsGetVolumeNames, (uint32_t reserved, wchar_t* buffer, uint32_t* size, uint32_t flags),
            (reserved, buffer, size, flags))
/* The drive type of a root path into *type (the system's numbers: 2 removable, 3 fixed, 4 remote,
 * 5 CD-ROM, 6 RAM disk; 0 unknown, 1 no such root). 0; 15 (ERROR_INVALID_DRIVE) when the path has
 * no type (*type still set); 87 for null arguments. */
KDROS_ENTRY(uint32_t, dep_fsGetDriveType, (const wchar_t* path, uint32_t* type), (path, type))

#endif
