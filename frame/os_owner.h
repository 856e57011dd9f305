// Owners of kdrCmnOS objects, in the family of frame/owner.h: file objects and views.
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
// A view closed with the flags its caller's contract names.
template <uint32_t CloseFlags>
struct OsViewTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value v) { dep_fsCloseMap(v, CloseFlags); }
};

using UniqueOsFile = Unique<OsFileTraits>;
template <uint32_t CloseFlags = 0>
using UniqueOsView = Unique<OsViewTraits<CloseFlags>>;

}  // namespace kdr::own
