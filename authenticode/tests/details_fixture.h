// The signed files and catalogs of tests/data/files, stores over the test roots, the system catalog
// folder of the prefix, and one call of GetFileSignDetails with all its outputs.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "authenticode/tests/signature_fixture.h"
#include "containers/signed_container.h"
#include "frame/win.h"
#include "kdrbs/authenticode.h"
#include "kdrbs/file.h"

namespace authtest {

inline Bytes readSignedFile(const std::string& name) { return readFixture("files\\" + name); }

inline std::wstring signedFilePath(const std::string& name) {
    return kdrtest::sourcePath(L"authenticode\\tests\\data\\files\\" + std::wstring(name.begin(), name.end()));
}

// The root of the signed files' chain (tests/data/files/ca_root), and more entries after it.
inline Bytes testRoots(const std::vector<std::pair<uint8_t, std::string>>& more = {}) {
    std::vector<std::pair<uint8_t, std::string>> entries = {{0, "files\\ca_root"}};
    entries.insert(entries.end(), more.begin(), more.end());
    return storeBlob(entries);
}

// Whether the container classes are in the build (placeholders make no container at all).
inline bool containersPresent() {
    std::unique_ptr<kdr::containers::SignedContainer> probe(kdr::containers::createContainer(kdr::containers::KindFlat));
    return probe != nullptr;
}

#define REQUIRE_CONTAINERS()                                                                      \
    do {                                                                                          \
        if (!authtest::containersPresent()) GTEST_SKIP() << "the container classes are not built"; \
    } while (0)

// The export signDetails goes through: GetFileSignDetails, or GetFileSignDetailsEx with the same flags
// (whose reason must stay KDR_SIGN_REASON_NONE without KDR_SIGN_MODERN).
enum class Export { Classic, Ex };
inline Export& currentExport() {
    static Export e = Export::Classic;
    return e;
}

// One call through the current export, the reason checked as above.
inline uint32_t callSignDetails(void* store, CGenericFile* file, uint32_t flags, uint32_t* status, wchar_t* program,
                                uint32_t programCapacity, wchar_t* link, uint32_t linkCapacity, wchar_t* issuer,
                                uint32_t issuerCapacity, wchar_t* subject, uint32_t subjectCapacity,
                                KdrCalendarTime* time, uint8_t* digest, uint32_t* digestSize) {
    if (currentExport() == Export::Classic)
        return GetFileSignDetails(store, file, flags, status, program, programCapacity, link, linkCapacity, issuer,
                                  issuerCapacity, subject, subjectCapacity, time, digest, digestSize);
    uint32_t reason = 0xDEAD;
    uint32_t rc = GetFileSignDetailsEx(store, file, flags, status, program, programCapacity, link, linkCapacity, issuer,
                                       issuerCapacity, subject, subjectCapacity, time, digest, digestSize, &reason);
    if (!(flags & KDR_SIGN_MODERN)) EXPECT_EQ(reason, KDR_SIGN_REASON_NONE) << "the default rules give no reason";
    return rc;
}

// The outputs of one call, pre-filled with garbage so that what is left untouched shows.
struct Details {
    uint32_t rc = 0xDEAD;
    uint32_t status = 0xDEAD;
    wchar_t program[64], link[64], issuer[64], subject[64];
    KdrCalendarTime time;
    uint8_t digest[32];
    uint32_t digestSize = 0;
    Details() {
        for (wchar_t* t : {program, link, issuer, subject}) wmemset(t, L'X', 64);
        memset(&time, 0x5A, sizeof time);
        memset(digest, 0xEE, sizeof digest);
    }
    bool cleared() const {
        for (const wchar_t* t : {program, link, issuer, subject})
            for (int k = 0; k < 64; ++k)
                if (t[k] != 0) return false;
        KdrCalendarTime zero{};
        return memcmp(&time, &zero, sizeof time) == 0;
    }
    bool hasTime() const { return time.year != 0; }
};

inline Details signDetails(void* store, CGenericFile* file, uint32_t flags, uint32_t digestSize = 0,
                           const uint8_t* digestIn = nullptr) {
    Details d;
    d.digestSize = digestSize;
    if (digestIn) memcpy(d.digest, digestIn, digestSize < 32 ? digestSize : 32);
    d.rc = callSignDetails(store, file, flags, &d.status, d.program, 64, d.link, 64, d.issuer, 64, d.subject, 64,
                           &d.time, d.digest, &d.digestSize);
    return d;
}

// A file object over the named fixture, opened for reading.
struct OpenFile {
    CGenericFile file;
    explicit OpenFile(const std::wstring& path) {
        file.InitFile(path);
        file.InitFile(0, 0, true);
    }
};

inline Details signDetails(void* store, const std::string& name, uint32_t flags, uint32_t digestSize = 0,
                           const uint8_t* digestIn = nullptr) {
    OpenFile f(signedFilePath(name));
    return signDetails(store, &f.file, flags, digestSize, digestIn);
}

// A memory copy of bytes as a file object.
inline Details signDetails(void* store, const Bytes& bytes, uint32_t flags) {
    CGenericFile file(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return signDetails(store, &file, flags);
}

inline uint32_t u32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Where a PE image keeps its certificate table (PE32 only, as the fixtures are).
struct CertTable {
    size_t entry, offset, size;
};
inline CertTable certTable(const Bytes& pe) {
    size_t e = u32(pe, 0x3C), entry = e + 152;
    return CertTable{entry, u32(pe, entry), u32(pe, entry + 4)};
}

// The prefix's catalog folder, C:\windows\system32\CatRoot.
inline std::wstring catalogRoot() {
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\System32\\CatRoot";
}

// The one folder of the tests' catalogs: copies of one catalog in two folders would compete.
inline const wchar_t kCatalogFolder[] = L"{6B1F0C52-3C1D-4E57-9A0B-4B4452434154}";
inline const std::vector<std::string> kTestCatalogs = {"one.cat", "main.cat", "second.cat", "broken.cat", "rogue.cat"};

// Copies the committed catalogs (of tests/data/`source`) into CatRoot\{folder}; a store made
// afterwards indexes them.
inline std::wstring placeCatalogs(const std::wstring& folder = kCatalogFolder,
                                  const std::vector<std::string>& names = kTestCatalogs,
                                  const std::wstring& source = L"files") {
    std::wstring root = catalogRoot();
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring target = root + L"\\" + folder;
    CreateDirectoryW(target.c_str(), nullptr);
    for (const auto& n : names) {
        std::wstring to = target + L"\\" + std::wstring(n.begin(), n.end());
        std::wstring from = kdrtest::sourcePath(L"authenticode\\tests\\data\\" + source + L"\\" +
                                                std::wstring(n.begin(), n.end()));
        CopyFileW(from.c_str(), to.c_str(), FALSE);
    }
    return target;
}

// Sets a file's last-write time (100-ns units since 1601).
inline bool setWriteTime(const std::wstring& path, uint64_t time) {
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME ft{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace authtest
