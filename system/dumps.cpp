// Crash dumps of the own process into the log folder, typically written from an unhandled-exception
// filter: so the path takes no lock and allocates nothing, and dbghelp is loaded once and kept.
#include "kdrbs/exec.h"

#include "kdrCmnOS.h"
#include "kdrbs/frame.h"
#include "system/dumps.h"
#include "system/security_owners.h"

#include <string.h>

namespace kdr::sys {

namespace {

constexpr uint32_t kDumpPathMax = 260;

void* volatile g_writer = nullptr;   // dbghelp's entry, once found
void* volatile g_override = nullptr;  // a test's

// Loads dbghelp by name once; a second thread racing here obtains the same module and entry.
MiniDumpWriter writer() {
    if (void* test = g_override) return reinterpret_cast<MiniDumpWriter>(test);
    if (void* known = g_writer) return reinterpret_cast<MiniDumpWriter>(known);
    kdr::own::UniqueModule dbghelp(LoadLibraryW(L"dbghelp.dll"));
    if (!dbghelp) return nullptr;
    void* entry = reinterpret_cast<void*>(GetProcAddress(dbghelp.get(), "MiniDumpWriteDump"));
    if (!entry) return nullptr;  // the module goes, the reason stays
    dbghelp.take();  // kept for the process: the entry lives in it
    InterlockedCompareExchangePointer(&g_writer, entry, nullptr);
    return reinterpret_cast<MiniDumpWriter>(static_cast<void*>(g_writer));
}

}  // namespace

size_t firstDumpType(int32_t level) { return level > 0 ? 0 : level < 0 ? 2 : 4; }

void setMiniDumpWriter(MiniDumpWriter w) {
    InterlockedExchangePointer(&g_override, reinterpret_cast<void*>(w));
}

}  // namespace kdr::sys

using namespace kdr::sys;

extern "C" void KDR_CALL dep_dbgGetDumpFileName(uint32_t id, wchar_t* buffer, uint32_t size) {
    if (!buffer || size == 0) return;
    // Formatted in place: the crash path allocates nothing. A cut path would name another file, so
    // one that does not fit is not given at all.
    const int n = _snwprintf(buffer, size, L"%ls\\unp%u.mdmp", fsGetKodraLogPath(), id);
    if (n < 0 || static_cast<uint32_t>(n) >= size) buffer[0] = 0;
}

extern "C" uint32_t KDR_CALL dep_dbgWriteDump(void* exceptionPointers, uint32_t* dumpId, int32_t level) {
    MiniDumpWriter write = writer();
    if (!write) {
        DWORD e = GetLastError();
        return e ? e : ERROR_PROC_NOT_FOUND;
    }
    const uint32_t pid = dep_osGetCurrentProcessID(), tid = dep_osGetCurrentThreadID();
    uint32_t id = pid + (tid ^ dep_osGetTickCount());
    if (id == 0) id = pid;
    if (dumpId) *dumpId = id;

    // Without a log folder the name would fall into the root of the current drive.
    if (!*fsGetKodraLogPath()) return ERROR_PATH_NOT_FOUND;
    wchar_t path[kDumpPathMax];
    dep_dbgGetDumpFileName(id, path, kDumpPathMax);
    if (!path[0]) return ERROR_FILENAME_EXCED_RANGE;
    HANDLE created = CreateFileW(path, GENERIC_ALL, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return GetLastError();
    FileObjectOwner file;
    // The file object adopts the handle, on failure too: it is closed there, not again here.
    if (uint32_t rc = dep_fsAttachHandle(created, file.put())) return rc;

    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = tid;
    exception.ExceptionPointers = static_cast<PEXCEPTION_POINTERS>(exceptionPointers);
    exception.ClientPointers = FALSE;
    uint32_t rc = ERROR_INVALID_PARAMETER;
    for (size_t i = firstDumpType(level); i < kDumpTypeCount; ++i) {
        // Each attempt starts on an empty file: a failed one may have written a part.
        dep_fsSetEndOfFile(file.get(), 0);
        dep_fsSetFilePointer(file.get(), 0, 0, nullptr);
        if (write(GetCurrentProcess(), pid, created, static_cast<MINIDUMP_TYPE>(kDumpTypes[i]),
                  exceptionPointers ? &exception : nullptr, nullptr, nullptr))
            return 0;
        DWORD e = GetLastError();
        rc = e ? e : ERROR_INVALID_FUNCTION;
    }
    file.reset();
    dep_fsDeleteFileX(path, 0);
    return rc;
}
