/* kdrCmnOS folder listing: the entries of a folder that match a pattern. */
#ifndef KDROS_FIND_H
#define KDROS_FIND_H
#include "entry.h"

/* One entry of a listing. Times are 100-ns intervals since 1601-01-01 UTC. */
typedef struct KdrFindData {
    uint32_t attributes; /* the system's file attributes (0x10: a folder) */
    uint64_t size;
    uint64_t lastWriteTime;
    wchar_t name[260];   /* the entry's own name, without its folder */
} KdrFindData;

/* Begins a listing of pattern (a folder, '\' and a wildcard name) into *find with its first entry in
 * *data. 0, 18 (ERROR_NO_MORE_FILES) or 2 when nothing matches, 87 for null arguments, or the system's
 * error. A listing that began must be ended with dep_fsFindClose. */
KDROS_ENTRY(uint32_t, dep_fsFindFirst, (const wchar_t* pattern, void** find, KdrFindData* data),
            (pattern, find, data))
/* The next entry of the listing: 0, 18 after the last one, or the system's error. */
KDROS_ENTRY(uint32_t, dep_fsFindNext, (void* find, KdrFindData* data), (find, data))
/* Ends a listing; null is ignored. */
KDROS_ENTRY(uint32_t, dep_fsFindClose, (void* find), (find))

#endif
