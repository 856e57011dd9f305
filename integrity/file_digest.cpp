// Whole-file digests and the data-file validity stamp.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "frame/os_owner.h"
#include "frame/win.h"
#include "kdrbs/integrity.h"
#include "kdris/digest.h"
#include "kdros/file.h"

namespace {

// Open and view values of the digest and stamp functions.
// Read with the random-access option (6): the digest walks the file through mapped views.
constexpr uint32_t kOpenDigest = KDR_OPEN_MODE_READ | (6u << KDR_OPEN_OPTION_SHIFT);
static_assert(kOpenDigest == 0x6000015, "the digest functions' documented open value");
constexpr uint32_t kOpenStampWrite = KDR_OPEN_MODE_READWRITE;
constexpr uint32_t kOpenStampCheck = KDR_OPEN_MODE_READ;
constexpr uint32_t kMapWholeRead = KDR_MAP_WHOLE_FILE | KDR_MAP_READ;
constexpr uint32_t kMapWholeWrite = KDR_MAP_WHOLE_FILE | KDR_MAP_READWRITE;
constexpr uint32_t kCloseMap = 0x10;

struct Md5 {
    static constexpr size_t kLength = 16;
    using Context = KdrMd5Context;
    static void oneShot(const void* data, uint32_t n, uint8_t* out) { mdaGenerate(data, n, out); }
    static void init(Context* c) { MD5Init(c); }
    static void update(Context* c, const void* data, uint32_t n) { MD5Update(c, data, n); }
    static void final(Context* c, uint8_t* out) { MD5Final(out, c); }
};

struct Sha256 {
    static constexpr size_t kLength = 32;
    using Context = KdrSha256Context;
    static void oneShot(const void* data, uint32_t n, uint8_t* out) { sha256GenerateHash(data, n, out); }
    static void init(Context* c) { sha256Init(c); }
    static void update(Context* c, const void* data, uint32_t n) { sha256Update(c, data, n); }
    static void final(Context* c, uint8_t* out) { sha256Final(c, out); }
};

using OsFile = kdr::own::UniqueOsFile;
using OsView = kdr::own::UniqueOsView<kCloseMap>;

uint32_t openFile(OsFile& file, const wchar_t* name, uint32_t mode) { return dep_fsOpenFile(name, mode, file.put(), 0); }
uint32_t mapWhole(OsView& view, void* file, uint32_t access) { return dep_fsMapFile(file, access, view.put(), 0, 0, 0); }

template <class Digest>
uint32_t digestFromHandle(void* handle, uint8_t* digest) {
    if (!digest) return ERROR_BAD_ARGUMENTS;
    memset(digest, 0, Digest::kLength);
    if (!handle) return ERROR_BAD_ARGUMENTS;
    const uint64_t size = dep_fsGetFileSizeHandle(handle);
    uint32_t result = 0;
    if (size < KDR_DIGEST_MAPPED_LIMIT) {
        // One pass over one view, without copying.
        OsView view;
        result = mapWhole(view, handle, kMapWholeRead);
        if (result == 0) {
            Digest::oneShot(view.get(), static_cast<uint32_t>(size), digest);
            return 0;
        }
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[KDR_DIGEST_CHUNK]);
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    typename Digest::Context context;
    Digest::init(&context);
    // An empty file that could not be mapped reads nothing and keeps the mapping's code.
    uint32_t seek = dep_fsSetFilePointer(handle, 0, 0, nullptr);
    if (seek != 0) {
        result = seek;
    } else {
        for (uint64_t remaining = size; remaining > 0;) {
            uint32_t chunk = remaining < KDR_DIGEST_CHUNK ? static_cast<uint32_t>(remaining) : KDR_DIGEST_CHUNK;
            result = dep_fsReadFile(handle, buffer.get(), chunk, nullptr);
            if (result != 0) break;
            Digest::update(&context, buffer.get(), chunk);
            remaining -= chunk;
        }
    }
    Digest::final(&context, digest);
    return result;
}

template <class Digest>
uint32_t digestFromName(const wchar_t* name, uint8_t* digest) {
    if (!name) {
        if (digest) memset(digest, 0, Digest::kLength);
        return ERROR_BAD_ARGUMENTS;
    }
    OsFile file;
    if (uint32_t rc = openFile(file, name, kOpenDigest)) {
        if (digest) memset(digest, 0, Digest::kLength);
        return rc;
    }
    return digestFromHandle<Digest>(file.get(), digest);
}

}  // namespace

extern "C" {

KDRBS_API uint32_t KDR_CALL mdaGenerateFromHandle(void* handle, uint8_t* digest) {
    return digestFromHandle<Md5>(handle, digest);
}

KDRBS_API uint32_t KDR_CALL mdaGenerateFromName(const wchar_t* name, uint8_t* digest) {
    return digestFromName<Md5>(name, digest);
}

KDRBS_API uint32_t KDR_CALL sha256GenerateFromHandle(void* handle, uint8_t* digest) {
    return digestFromHandle<Sha256>(handle, digest);
}

KDRBS_API uint32_t KDR_CALL sha256GenerateFromName(const wchar_t* name, uint8_t* digest) {
    return digestFromName<Sha256>(name, digest);
}

KDRBS_API uint32_t KDR_CALL mdaWriteDataFileValidity(const wchar_t* name) {
    if (!name) return ERROR_BAD_ARGUMENTS;
    OsFile file;
    if (uint32_t rc = openFile(file, name, kOpenStampWrite)) return rc;
    // Sizes are taken as 32 bits here; such data files are far smaller, and a file of 4 GiB or more
    // cannot be mapped whole.
    const uint64_t fullSize = dep_fsGetFileSizeHandle(file.get());
    if (fullSize > UINT32_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    const uint32_t size = static_cast<uint32_t>(fullSize);
    // The stamp needs 16 bytes: a shorter file is refused rather than written past its end.
    if (size < KDR_STAMP_LENGTH) return ERROR_INVALID_DATA;
    OsView view;
    if (uint32_t rc = mapWhole(view, file.get(), kMapWholeWrite)) return rc;
    uint8_t stamp[KDR_STAMP_LENGTH];
    memset(view.get(), 0, KDR_STAMP_LENGTH);
    mdaGenerate(view.get(), size, stamp);
    memcpy(view.get(), stamp, KDR_STAMP_LENGTH);
    return 0;
}

KDRBS_API uint32_t KDR_CALL mdaCheckDataFileValidity(const wchar_t* name) {
    if (!name) return ERROR_BAD_ARGUMENTS;
    OsFile file;
    if (uint32_t rc = openFile(file, name, kOpenStampCheck)) return rc;
    const uint64_t fullSize = dep_fsGetFileSizeHandle(file.get());
    // Cut to 32 bits, a file of 4 GiB or more would be judged by its first bytes only: the buffer of
    // its whole size cannot be had, as in any other allocation failure.
    if (fullSize > UINT32_MAX) return ERROR_NOT_ENOUGH_MEMORY;
    const uint32_t size = static_cast<uint32_t>(fullSize);
    if (size < KDR_STAMP_LENGTH) return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    if (uint32_t rc = dep_fsReadFile(file.get(), buffer.get(), size, nullptr)) return rc;
    uint8_t stored[KDR_STAMP_LENGTH], computed[KDR_STAMP_LENGTH];
    memcpy(stored, buffer.get(), KDR_STAMP_LENGTH);
    memset(buffer.get(), 0, KDR_STAMP_LENGTH);
    mdaGenerate(buffer.get(), size, computed);
    return memcmp(stored, computed, KDR_STAMP_LENGTH) == 0 ? 0 : ERROR_INVALID_DATA;
}

}  // extern "C"
