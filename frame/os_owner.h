// Owners of kdrCmnOS objects, in the family of frame/owner.h: file objects, views, listings, events,
// threads, registry keys, opened processes and the texts the layer allocates. Each is null when empty
// and released through its own close or free entry.
#pragma once

#include <stdint.h>

#include "frame/owner.h"
#include "kdrCmnOS.h"

namespace kdr::own {

// An object released by the entry Close, whose result is not the owner's caller's.
template <class T, auto Close>
struct OsTraits {
    using Value = T;
    static Value empty() { return nullptr; }
    static void close(Value v) { Close(v); }
};
// A view closed with the flags its caller's contract names.
template <uint32_t CloseFlags>
struct OsViewTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value v) { dep_fsCloseMap(v, CloseFlags); }
};

using UniqueOsFile = Unique<OsTraits<void*, &dep_fsCloseFile>>;
template <uint32_t CloseFlags = 0>
using UniqueOsView = Unique<OsViewTraits<CloseFlags>>;
using UniqueOsFind = Unique<OsTraits<void*, &dep_fsFindClose>>;
using UniqueOsEvent = Unique<OsTraits<void*, &dep_eventDelete>>;
// Closing a thread handle leaves the thread running.
using UniqueOsThread = Unique<OsTraits<void*, &dep_osCloseThread>>;
using UniqueOsRegistryKey = Unique<OsTraits<void*, &dep_osRegistryClose>>;
using UniqueOsProcess = Unique<OsTraits<void*, &dep_memCloseProcess>>;
// A text made by a dep_str entry that hands out a new copy (dep_strCurrToNewUtf8 and its kind).
template <class Char = char>
using UniqueOsText = Unique<OsTraits<Char*, &dep_strFree>>;
using UniqueOsLongPath = Unique<OsTraits<wchar_t*, &dep_fsFreeNTLongPath>>;

}  // namespace kdr::own
