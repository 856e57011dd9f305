#include "kdrCmnOS.h"
#include "frame/owner.h"
#include "frame/win.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// A section opened by another user may not grant the full rights that CreateFileMapping asks for when
// the name exists, so an existing section is opened first with the rights that mapping needs.
constexpr DWORD kMapRights = FILE_MAP_READ | FILE_MAP_WRITE;
constexpr int kCreateAttempts = 4;  // open and create race with another process creating or closing

// Sections behind dep_memCreateSharedMemory, by view address: the handle keeps the name alive.
struct SharedBlock {
    void* view;
    HANDLE mapping;
};
SRWLOCK g_blocksLock = SRWLOCK_INIT;
// Made for the first block and deleted with the last one; touched only under g_blocksLock.
std::vector<SharedBlock>* g_blocks = nullptr;

}  // namespace

extern "C" uint32_t KDR_CALL dep_memCreateSection(const wchar_t* name, uint32_t size, void* security,
                                                  void** mapping) {
    if (!mapping) return ERROR_INVALID_PARAMETER;
    *mapping = nullptr;
    if (!name || !*name || size == 0) return ERROR_INVALID_PARAMETER;
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (HANDLE h = OpenFileMappingW(kMapRights, FALSE, name)) {
            *mapping = h;
            return ERROR_ALREADY_EXISTS;
        }
        error = GetLastError();
        // Only a missing name leads on to creation. A name held by an event, for instance, gives
        // ERROR_INVALID_HANDLE and ends here.
        if (error != ERROR_FILE_NOT_FOUND) return error;
        HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, static_cast<SECURITY_ATTRIBUTES*>(security),
                                      PAGE_READWRITE, 0, size, name);
        // Read at once, even on success: a valid handle with ERROR_ALREADY_EXISTS means another
        // process created the section after the open above failed.
        error = GetLastError();
        if (h) {
            *mapping = h;
            return error == ERROR_ALREADY_EXISTS ? ERROR_ALREADY_EXISTS : 0;
        }
        if (error != ERROR_ACCESS_DENIED) return error;  // created meanwhile by someone else: open it
    }
    // Reached only when each round ended in ERROR_ACCESS_DENIED, so that is the error returned.
    return error;
}

extern "C" uint32_t KDR_CALL dep_memMapSection(void* mapping, void** view) {
    if (!view) return ERROR_INVALID_PARAMETER;
    *view = nullptr;
    if (!mapping) return ERROR_INVALID_PARAMETER;
    // A length of 0 maps from the start to the end of the section, so no size has to be passed.
    void* v = MapViewOfFile(mapping, kMapRights, 0, 0, 0);
    if (!v) return GetLastError();
    *view = v;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_memUnmapSection(void* view) {
    if (view) UnmapViewOfFile(view);
    return 0;
}

extern "C" uint32_t KDR_CALL dep_memCloseSection(void* mapping) {
    if (mapping) CloseHandle(mapping);
    return 0;
}

extern "C" uint32_t KDR_CALL dep_memCreateSharedMemory(const wchar_t* name, uint32_t size, void** memory) {
    if (!memory) return ERROR_INVALID_PARAMETER;
    *memory = nullptr;
    kdr::own::UniqueHandle mapping;
    uint32_t created = dep_memCreateSection(name, size, nullptr, mapping.put());
    if (created != 0 && created != ERROR_ALREADY_EXISTS) return created;
    kdr::own::UniqueView view;  // released before the mapping when not kept
    if (uint32_t r = dep_memMapSection(mapping.get(), view.put())) return r;
    AcquireSRWLockExclusive(&g_blocksLock);
    bool kept = false;
    if (!g_blocks) g_blocks = new (std::nothrow) std::vector<SharedBlock>;
    if (g_blocks) {
        try {
            g_blocks->push_back({view.get(), mapping.get()});
            kept = true;
        } catch (const std::bad_alloc&) {
        }
    }
    ReleaseSRWLockExclusive(&g_blocksLock);
    if (!kept) return ERROR_NOT_ENOUGH_MEMORY;
    mapping.take();  // the block list holds both now
    *memory = view.take();
    return created;
}

extern "C" uint32_t KDR_CALL dep_memCloseSharedMemory(void* memory) {
    if (!memory) return 0;
    kdr::own::UniqueHandle mapping;  // ours once out of the list; released after the view
    AcquireSRWLockExclusive(&g_blocksLock);
    if (g_blocks) {
        auto it = std::find_if(g_blocks->begin(), g_blocks->end(),
                               [memory](const SharedBlock& b) { return b.view == memory; });
        if (it != g_blocks->end()) {
            mapping.reset(it->mapping);
            g_blocks->erase(it);
        }
        if (g_blocks->empty()) {
            delete g_blocks;
            g_blocks = nullptr;
        }
    }
    ReleaseSRWLockExclusive(&g_blocksLock);
    if (!mapping) return ERROR_INVALID_HANDLE;
    kdr::own::UniqueView(memory).reset();
    return 0;
}
