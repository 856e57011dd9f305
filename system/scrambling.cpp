// Scrambling a whole file in place with kdrCmnIS's reversible cipher, and keys for it.
#include "kdrbs/exec.h"

#include "kdrCmnIS.h"
#include "frame/os_owner.h"
#include "kdrCmnOS.h"

#include <stdlib.h>

namespace {
constexpr uint32_t kInvalidParameter = 87, kAccessDenied = 5;
constexpr uint32_t kFolderAttribute = 0x10;
}

namespace {

constexpr uint32_t kKeyRange = 5119;  // keys 0..0x13FE

// The view goes before the file (members are released in reverse order).
class FileObject {
public:
    void** file() { return file_.put(); }
    void** view() { return view_.put(); }
    void* fileObject() const { return file_.get(); }
    void* address() const { return view_.get(); }
    // Releases the view so that the change stays in the file.
    uint32_t unmap() { return view_ ? dep_fsCloseMap(view_.take(), 0) : 0; }

private:
    kdr::own::UniqueOsFile file_;
    kdr::own::UniqueOsView<0> view_;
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
