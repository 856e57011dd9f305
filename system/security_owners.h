// The owners that the secure storage, security, console and dump code holds, from the one family of
// frame/owner.h: kernel handles, registry keys, identifiers, local memory and kdrCmnOS file objects.
#pragma once

#include "frame/os_owner.h"
#include "frame/owner.h"
#include "frame/win.h"

namespace kdr::sys {

using HandleOwner = own::UniqueHandle;
using KeyOwner = own::UniqueRegKey;
using SidOwner = own::UniqueSid;
using LocalOwner = own::UniqueLocalMemory;
// A kdrCmnOS file object (closed with dep_fsCloseFile, which closes its handle).
using FileObjectOwner = own::UniqueOsFile;

// CreateFileW's empty value is INVALID_HANDLE_VALUE, not null.
inline HANDLE fileHandleOrNull(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

}  // namespace kdr::sys
