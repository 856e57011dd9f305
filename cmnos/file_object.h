// The file object behind the opaque pointers of the kdrCmnOS file entries.
#pragma once

#include "frame/owner.h"
#include "frame/win.h"

#include <stdint.h>

namespace kdr::os {

struct FileObject {
    own::UniqueFileHandle handle;
    uint32_t flags;  // KDR_HANDLE_*
    bool keepAccessTime;  // put lastAccess back when the handle closes
    FILETIME lastAccess;
};

inline FileObject* fileOf(void* file) { return static_cast<FileObject*>(file); }

inline HANDLE handleOf(void* file) { return file ? fileOf(file)->handle.get() : INVALID_HANDLE_VALUE; }

// A name as the system calls want it: the long-path form when the plain one is too long.
class SystemName {
public:
    explicit SystemName(const wchar_t* name);
    ~SystemName();
    SystemName(const SystemName&) = delete;
    SystemName& operator=(const SystemName&) = delete;
    const wchar_t* get() const { return m_text; }

private:
    wchar_t* m_long = nullptr;
    const wchar_t* m_text;
};

}  // namespace kdr::os
