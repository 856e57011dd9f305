// Internal view of the crash dumps: the dump types in the order they are tried, where a level starts,
// and the dbghelp entry, which tests may replace to see the attempts.
#pragma once

#include "frame/win.h"

#include <dbghelp.h>

#include <stddef.h>
#include <stdint.h>

namespace kdr::sys {

// Full memory with its information and thread information; full memory; data segments, handles,
// scanned and indirectly referenced memory, unloaded modules, process and thread data with memory and
// thread information; the same without the two informations; indirectly referenced memory; normal.
constexpr uint32_t kDumpTypes[] = {0x1802, 0x2, 0x1975, 0x175, 0x40, 0x0};
constexpr size_t kDumpTypeCount = sizeof kDumpTypes / sizeof kDumpTypes[0];

// The index of the first type tried for a level: 0 above 0, 2 below 0, 4 for 0.
size_t firstDumpType(int32_t level);

using MiniDumpWriter = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE type,
                                     PMINIDUMP_EXCEPTION_INFORMATION exception,
                                     PMINIDUMP_USER_STREAM_INFORMATION streams,
                                     PMINIDUMP_CALLBACK_INFORMATION callback);

// Replaces dbghelp's MiniDumpWriteDump (null: dbghelp's again). For tests.
void setMiniDumpWriter(MiniDumpWriter writer);

}  // namespace kdr::sys
