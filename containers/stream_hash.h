// The handle of the StreamHash exports: the stream hashers (stream_hasher.h) behind a lock.
#pragma once

#include "containers/stream_hasher.h"
#include "kdrbs/sync.h"

// The critical section of a handle, which tells whether kdrCmnOS could make it.
struct StreamHashLock : CLockCS {
    bool created() const { return m_handle != nullptr; }
};

// The lock comes first in the handle.
struct StreamHashLockHolder {
    StreamHashLock lock;
};

// The handle of the StreamHash exports.
struct StreamHashState : StreamHashLockHolder, kdr::containers::StreamHashBuffer {};
