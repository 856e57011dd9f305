// Owners of kdrCmnOS objects, in the family of frame/owner.h: file objects, views, listings, events and
// threads. Each is null when empty and released through its own close entry.
#pragma once

#include <stdint.h>

#include "frame/owner.h"
#include "kdrCmnOS.h"

namespace kdr::own {

struct OsFileTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value f) { dep_fsCloseFile(f); }
};
struct OsFindTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value f) { dep_fsFindClose(f); }
};
struct OsEventTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value e) { dep_eventDelete(e); }
};
// Closing a thread handle leaves the thread running.
struct OsThreadTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value t) { dep_osCloseThread(t); }
};
// A view closed with the flags its caller's contract names.
template <uint32_t CloseFlags>
struct OsViewTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value v) { dep_fsCloseMap(v, CloseFlags); }
};

using UniqueOsFile = Unique<OsFileTraits>;
using UniqueOsFind = Unique<OsFindTraits>;
using UniqueOsEvent = Unique<OsEventTraits>;
using UniqueOsThread = Unique<OsThreadTraits>;
template <uint32_t CloseFlags = 0>
using UniqueOsView = Unique<OsViewTraits<CloseFlags>>;

}  // namespace kdr::own
