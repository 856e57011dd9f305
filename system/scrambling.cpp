// Scrambling a whole file in place with kdrCmnIS's reversible cipher, and keys for it.
#include "kdrbs/exec.h"

#include "kdrCmnIS.h"
#include "kdrCmnOS.h"

#include <stdlib.h>

namespace {
constexpr uint32_t kInvalidParameter = 87, kAccessDenied = 5;
constexpr uint32_t kFolderAttribute = 0x10;
}

namespace {

constexpr uint32_t kKeyRange = 5119;  // keys 0..0x13FE

class FileObject {
public:
    ~FileObject() {
        if (view_) dep_fsCloseMap(view_, 0);
        if (file_) dep_fsCloseFile(file_);
    }
    void** file() { return &file_; }
    void** view() { return &view_; }
    void* fileObject() const { return file_; }
    void* address() const { return view_; }
    // Releases the view so that the change stays in the file.
    uint32_t unmap() {
        void* v = view_;
        view_ = nullptr;
        return v ? dep_fsCloseMap(v, 0) : 0;
    }

private:
    void* file_ = nullptr;
    void* view_ = nullptr;
};

}  // namespace

extern "C" uint32_t KDR_CALL cyphSimpleGetKey(void) { return static_cast<uint32_t>(rand()) % kKeyRange; }

extern "C" uint32_t KDR_CALL cyphSimpleCodeFile(const wchar_t* path, uint32_t key) {
    if (!path || !*path) return kInvalidParameter;
    FileObject f;
    if (uint32_t rc = dep_fsOpenFile(path, KDR_OPEN_MODE_READWRITE, f.file(), 0)) return rc;
    // A folder opens too (for its attributes), but is nothing to scramble.
    KdrFileInfo info{};
    if (uint32_t rc = dep_fsGetFileInfoHandle(f.fileObject(), &info)) return rc;
    if (info.attributes & kFolderAttribute) return kAccessDenied;
    const uint64_t size = info.size;
    // An empty file cannot be mapped, and there is nothing to scramble in it.
    if (size == 0) return 0;
    if (uint32_t rc = dep_fsMapFile(f.fileObject(), KDR_MAP_READWRITE | KDR_MAP_WHOLE_FILE, f.view(), 0, 0, 0)) return rc;
    const uint32_t rc = cyphSimpleCode(f.address(), size, key);
    const uint32_t unmapped = f.unmap();
    return rc ? rc : unmapped;
}
