// Views of files. Each view remembers the section it was made from, so that a view can be moved
// knowing only its address, and a second view can be made of the same section. A section lives as
// long as one of its views does; the file object keeps none, so that nothing of it blocks a later
// change of the file's end.
#include "kdrCmnOS.h"
#include "cmnos/file_object.h"
#include "frame/owner.h"

#include <new>
#include <utility>
#include <unordered_map>

namespace {

struct Section {
    kdr::own::UniqueHandle handle;
    LONG views;
};

class ViewTable {
public:
    void add(void* address, Section* section) {
        AcquireSRWLockExclusive(&m_lock);
        m_views[address] = section;
        ReleaseSRWLockExclusive(&m_lock);
    }
    // The section of a view, with one more reference taken while the table is locked.
    Section* acquire(void* address) {
        AcquireSRWLockShared(&m_lock);
        auto it = m_views.find(address);
        Section* s = it == m_views.end() ? nullptr : it->second;
        if (s) InterlockedIncrement(&s->views);
        ReleaseSRWLockShared(&m_lock);
        return s;
    }
    Section* take(void* address) {
        AcquireSRWLockExclusive(&m_lock);
        Section* s = nullptr;
        auto it = m_views.find(address);
        if (it != m_views.end()) {
            s = it->second;
            m_views.erase(it);
        }
        ReleaseSRWLockExclusive(&m_lock);
        return s;
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::unordered_map<void*, Section*> m_views;
};

ViewTable& views() {
    static ViewTable table;
    return table;
}

void release(Section* s) {
    if (InterlockedDecrement(&s->views) == 0) delete s;
}

bool protectionOf(uint32_t access, DWORD* protect, DWORD* desired) {
    switch (access & 7) {
    case KDR_MAP_READ: *protect = PAGE_READONLY; *desired = FILE_MAP_READ; return true;
    case KDR_MAP_COPY: *protect = PAGE_WRITECOPY; *desired = FILE_MAP_COPY; return true;
    case KDR_MAP_READWRITE: *protect = PAGE_READWRITE; *desired = FILE_MAP_WRITE; return true;
    default: return false;
    }
}

// Maps a view of the section; on success the view holds one reference of it.
uint32_t mapView(Section* s, DWORD desired, void** address, uint32_t size, uint64_t offset) {
    void* view = MapViewOfFile(s->handle.get(), desired, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), size);
    if (!view) return GetLastError();
    InterlockedIncrement(&s->views);
    views().add(view, s);
    *address = view;
    return 0;
}

uint32_t unmap(void* address) {
    Section* s = views().take(address);
    if (!s) return ERROR_INVALID_ADDRESS;
    uint32_t rc = UnmapViewOfFile(address) ? 0 : GetLastError();
    release(s);
    return rc;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_fsMapFile(void* file, uint32_t access, void** address, uint32_t size,
                                           uint64_t offset, uint32_t) {
    if (!address) return ERROR_INVALID_PARAMETER;
    *address = nullptr;
    if (!file) return ERROR_INVALID_HANDLE;
    DWORD protect, desired;
    if (!protectionOf(access, &protect, &desired)) return ERROR_INVALID_PARAMETER;
    if (size == 0 && !(access & KDR_MAP_WHOLE_FILE)) return ERROR_INVALID_PARAMETER;
    kdr::own::UniqueHandle mapping(CreateFileMappingW(kdr::os::handleOf(file), nullptr, protect, 0, 0, nullptr));
    if (!mapping) return GetLastError();
    Section* s = new (std::nothrow) Section{std::move(mapping), 1};
    if (!s) return ERROR_NOT_ENOUGH_MEMORY;
    uint32_t rc = mapView(s, desired, address, size, offset);
    release(s);  // the view holds the section now, or nothing does
    return rc;
}

extern "C" uint32_t KDR_CALL dep_fsRemapFile(void* oldAddress, uint32_t access, void** address, uint32_t size,
                                             uint64_t offset, uint32_t keepOld) {
    if (!address) return ERROR_INVALID_PARAMETER;
    *address = nullptr;
    DWORD protect, desired;
    if (!protectionOf(access, &protect, &desired)) return ERROR_INVALID_PARAMETER;
    if (size == 0 && !(access & KDR_MAP_WHOLE_FILE)) return ERROR_INVALID_PARAMETER;
    Section* s = oldAddress ? views().acquire(oldAddress) : nullptr;  // kept while the old view goes
    if (!s) return ERROR_INVALID_ADDRESS;
    // The old view goes first, so that a moving window never needs twice its size of address space.
    if (!keepOld) unmap(oldAddress);
    uint32_t rc = mapView(s, desired, address, size, offset);
    release(s);
    return rc;
}

extern "C" uint32_t KDR_CALL dep_fsCloseMap(void* address, uint32_t) {
    if (!address) return 0;
    return unmap(address);
}
