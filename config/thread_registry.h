// The registry of managed threads: created by the first cmnbInit, destroyed by the last cmnbFree.
// Its records belong to the managed-thread code; this header only provides the object.
#pragma once

#include "kdrbs/sync.h"

#include <stdint.h>

#include <map>

namespace kdr::config {

struct ThreadRecord;  // defined by the managed-thread code

struct ThreadRegistry {
    CLockCS lock;  // guards threads
    std::map<uint32_t, ThreadRecord*> threads;
};

// The registry, or null while the library is not initialized.
ThreadRegistry* threadRegistry();

}  // namespace kdr::config
