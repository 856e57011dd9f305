// The trust-provider path. WinTrust and Crypt32 are loaded by name on first use, so that loading
// this library does not load them; a library that lacks one of its functions is freed and not tried
// again until the last detach. First calls may race: the loading runs under one lock, and every later
// call reads the published state without it.
#include "authenticode/trust_provider.h"

#include "frame/os_owner.h"
#include "kdrCmnOS.h"
#include "kdrbs/frame.h"
#include "kdrbs/str.h"

// Order matters: each of these headers needs the one before it.
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>

#include <atomic>
#include <new>
#include <string.h>

namespace kdr::auth::trust {

namespace {

// WINTRUST_ACTION_GENERIC_VERIFY_V2
GUID kVerifyAction = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

// Record sizes the provider is given: the layouts of Windows 2000, whatever the headers add later.
constexpr DWORD kTrustDataSize = 48;
constexpr DWORD kFileInfoSize = 16;
constexpr DWORD kCatalogInfoSize = 36;
// The equality for WINTRUST_FILE_INFO holds only with 4-byte pointers, so this stops a 64-bit
// build, where the sizes above would cut the records short. The other two records have grown in
// later headers, hence the lower bounds.
static_assert(sizeof(WINTRUST_DATA) >= kTrustDataSize && sizeof(WINTRUST_FILE_INFO) == kFileInfoSize &&
              sizeof(WINTRUST_CATALOG_INFO) >= kCatalogInfoSize);

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;  // 0x10001
constexpr DWORD kSaferFlag = 0x100;                                  // WTD_SAFER_FLAG
constexpr DWORD kCatalogHashCapacity = 256;
// The same length as MAX_PATH, so a catalog path passes from signatureStatus to signatureDetails
// without being cut.
constexpr uint32_t kDetailsPathCapacity = 260;

const char kOpusInfoOid[] = "1.3.6.1.4.1.311.2.1.12";  // SPC_SP_OPUS_INFO_OBJID
const char kCounterSignOid[] = "1.2.840.113549.1.9.6";   // szOID_RSA_counterSign
const char kSigningTimeOid[] = "1.2.840.113549.1.9.5";   // szOID_RSA_signingTime
const wchar_t kPreparationFile[] = L"sf.bin";

// PE layout: the offsets the certificate-table check reads.
constexpr uint16_t kDosMagic = 0x5A4D;      // "MZ"
constexpr uint32_t kPeSignature = 0x4550;   // "PE\0\0"
constexpr uint32_t kNewHeaderField = 0x3C;  // e_lfanew
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalSizeField = 16;  // SizeOfOptionalHeader, in the file header
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe64 = 0x20B;
constexpr uint32_t kDirectoryCountPe32 = 92, kDirectoryCountPe64 = 108;
constexpr uint32_t kDirectoriesPe32 = 96, kDirectoriesPe64 = 112;
// Index of the certificate table among the data directories. Its entry holds a file offset, not a
// virtual address as the other directories do.
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kDirectoryEntrySize = 8;
constexpr uint32_t kCertificateHeaderSize = 8;  // WIN_CERTIFICATE without its bytes
// The headers are looked for in at most the first 64 KB of the file.
constexpr uint32_t kHeaderWindow = 0x10000;

// Entry points of WinTrust.dll. They are usable only while that library's state is 1; before that
// and after releaseLibraries they are null.
struct WinTrustApi {
    decltype(&::WinVerifyTrust) verifyTrust;
    decltype(&::CryptCATAdminAcquireContext) acquireContext;
    decltype(&::CryptCATAdminReleaseContext) releaseContext;
    decltype(&::CryptCATAdminCalcHashFromFileHandle) calcHash;
    decltype(&::CryptCATAdminEnumCatalogFromHash) enumCatalog;
    decltype(&::CryptCATCatalogInfoFromContext) catalogInfo;
    decltype(&::CryptCATAdminReleaseCatalogContext) releaseCatalog;
};

struct Crypt32Api {
    decltype(&::CertFindCertificateInStore) findCertificate;
    decltype(&::CertGetNameStringW) nameString;
    decltype(&::CertCloseStore) closeStore;
    decltype(&::CertFreeCertificateContext) freeCertificate;
    decltype(&::CryptQueryObject) queryObject;
    decltype(&::CryptDecodeObject) decodeObject;
    decltype(&::CryptMsgGetParam) msgGetParam;
    decltype(&::CryptMsgClose) msgClose;
};

WinTrustApi g_winTrust{};
Crypt32Api g_crypt32{};

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& slot) {
    // The slot is written even when the lookup fails, so a failed fill leaves a partly filled
    // table that ensureLoaded clears.
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return slot != nullptr;
}

bool fillWinTrust(HMODULE m) {
    WinTrustApi& t = g_winTrust;
    return resolve(m, "WinVerifyTrust", t.verifyTrust) &&
           resolve(m, "CryptCATAdminAcquireContext", t.acquireContext) &&
           resolve(m, "CryptCATAdminReleaseContext", t.releaseContext) &&
           resolve(m, "CryptCATAdminCalcHashFromFileHandle", t.calcHash) &&
           resolve(m, "CryptCATAdminEnumCatalogFromHash", t.enumCatalog) &&
           resolve(m, "CryptCATCatalogInfoFromContext", t.catalogInfo) &&
           resolve(m, "CryptCATAdminReleaseCatalogContext", t.releaseCatalog);
}

bool fillCrypt32(HMODULE m) {
    Crypt32Api& t = g_crypt32;
    return resolve(m, "CertFindCertificateInStore", t.findCertificate) &&
           resolve(m, "CertGetNameStringW", t.nameString) && resolve(m, "CertCloseStore", t.closeStore) &&
           resolve(m, "CertFreeCertificateContext", t.freeCertificate) &&
           resolve(m, "CryptQueryObject", t.queryObject) && resolve(m, "CryptDecodeObject", t.decodeObject) &&
           resolve(m, "CryptMsgGetParam", t.msgGetParam) && resolve(m, "CryptMsgClose", t.msgClose);
}

// One system library with its function table and loading state. fill and clear work on the global
// table that belongs to it, so the generic loading code needs no knowledge of the functions.
struct Library {
    const wchar_t* file;
    bool (*fill)(HMODULE);
    void (*clear)();
    HMODULE module;
    // 0 is not tried yet, 1 loaded and filled, -1 failed. The release store of 1 publishes the
    // function table, and a reader that acquires 1 may use the table without the lock.
    std::atomic<int> state;
};

// Indexed by the numeric value of TrustLibrary, so the order of the rows must match that
// enumeration.
Library g_libraries[2] = {
    {L"WinTrust.dll", fillWinTrust, [] { g_winTrust = WinTrustApi{}; }, nullptr, {0}},
    {L"CRYPT32.DLL", fillCrypt32, [] { g_crypt32 = Crypt32Api{}; }, nullptr, {0}},
};

SRWLOCK g_loadLock = SRWLOCK_INIT;
bool g_prepared = false;  // written under the load lock
std::atomic<LibraryLoader> g_loader{nullptr};
// -1 asks the system; 0 or above overrides its answer.
std::atomic<int> g_olderThanVista{-1};

// Holds the load lock for a scope. The lock is not recursive, so code that runs under it must not
// come back to ensureLoaded's locked part, releaseLibraries or preparationDone.
class LoadLockGuard {
public:
    LoadLockGuard() { AcquireSRWLockExclusive(&g_loadLock); }
    ~LoadLockGuard() { ReleaseSRWLockExclusive(&g_loadLock); }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;
};

// The system's reason for a failed call; a failure the system did not explain still fails.
uint32_t lastErrorOr(uint32_t fallback) {
    // Returning 0 here would read as success to callers, hence the fallback.
    DWORD e = GetLastError();
    return e ? e : fallback;
}

// The objects of the entries looked up at load time, as owners of the family: released through those
// entries, the last error kept.
template <class T, void (*Release)(T)>
struct ReleasedBy {
    using Value = T;
    // The value that stands for no object, a null handle for the types used below.
    static Value empty() { return T(); }
    static void close(Value v) { Release(v); }
};
template <class T, void (*Release)(T)>
using Owned = kdr::own::Unique<ReleasedBy<T, Release>>;

void releaseAdmin(HCATADMIN admin) { g_winTrust.releaseContext(admin, 0); }
void closeStore(HCERTSTORE store) { g_crypt32.closeStore(store, 0); }
void closeMessage(HCRYPTMSG msg) { g_crypt32.msgClose(msg); }
void freeCertificate(PCCERT_CONTEXT cert) { g_crypt32.freeCertificate(cert); }

using OsFile = kdr::own::UniqueOsFile;
using MappedView = kdr::own::UniqueOsView<>;
using CatalogAdmin = Owned<HCATADMIN, releaseAdmin>;
using CertStore = Owned<HCERTSTORE, closeStore>;
using CryptMessage = Owned<HCRYPTMSG, closeMessage>;
using Certificate = Owned<PCCERT_CONTEXT, freeCertificate>;
using LocalBlock = kdr::own::UniqueLocalMemory;

// A catalog context is released with the administrator context it came from: two values, so it has a
// class of its own.
class CatalogContext {
public:
    CatalogContext(HCATADMIN admin, HCATINFO info) : m_admin(admin), m_info(info) {}
    ~CatalogContext() {
        // Releasing may change the thread's last error, so it is put back for code that reads it
        // after the scope ends.
        DWORD e = GetLastError();
        g_winTrust.releaseCatalog(m_admin, m_info, 0);
        SetLastError(e);
    }
    CatalogContext(const CatalogContext&) = delete;
    CatalogContext& operator=(const CatalogContext&) = delete;
    HCATINFO get() const { return m_info; }

private:
    HCATADMIN m_admin;
    HCATINFO m_info;
};

HMODULE systemLoad(const wchar_t* path) { return LoadLibraryW(path); }

// From the system folder rather than the search path, so that a copy beside the host is not picked.
HMODULE loadFromSystemFolder(const wchar_t* file) {
    wchar_t path[MAX_PATH];
    uint32_t n = dep_osGetSystemDir(path, 1, MAX_PATH);
    size_t length = wcslen(file);
    // Room is needed for the separator, the name and its NUL. With a 19-character folder and
    // WinTrust.dll (12), the NUL lands at index 32; the largest index allowed is 259.
    if (n == 0 || n + 1 + length >= MAX_PATH) return nullptr;
    path[n] = L'\\';
    wmemcpy(path + n + 1, file, length + 1);
    LibraryLoader loader = g_loader.load();
    return (loader ? loader : systemLoad)(path);
}

// Once per process, under WOW64, Crypt32 is shown the product's "sf.bin"; its outputs are not used.
// Nothing of it decides a verdict, so not even a lack of memory for the name stops the loading.
void prepareCrypt32() {
    // Set before the attempt and not reset by releaseLibraries, so a later reload of Crypt32 does
    // not repeat it, whatever the outcome was.
    g_prepared = true;
    if (!dep_osIsWow64()) return;
    try {
        CStr path(fsGetKodraEnginePath());
        path.AddFilePart(kPreparationFile);
        const wchar_t* name = path;
        // Called directly through the table: the state is not yet published at this point, but
        // fill has already succeeded.
        g_crypt32.queryObject(CERT_QUERY_OBJECT_FILE, name, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                              CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
    } catch (const std::bad_alloc&) {
    }
}

// Loads a library at most once between two releases. The first look at the state avoids the lock;
// the second, under it, catches a thread that finished loading while this one waited. A failure is
// remembered as -1 and returned at once by later calls.
uint32_t ensureLoaded(TrustLibrary which) {
    Library& lib = g_libraries[static_cast<int>(which)];
    int state = lib.state.load(std::memory_order_acquire);
    if (state == 0) {
        LoadLockGuard guard;
        state = lib.state.load(std::memory_order_relaxed);
        if (state == 0) {
            kdr::own::UniqueModule module(loadFromSystemFolder(lib.file));
            // If a function is missing, the state becomes -1 and module frees the library at the
            // end of this block.
            state = module && lib.fill(module.get()) ? 1 : -1;
            if (state > 0) {
                lib.module = module.take();  // kept until releaseLibraries
            } else {
                // Some slots may already point into the library that is about to be freed.
                lib.clear();
            }
            if (state > 0 && which == TrustLibrary::crypt32 && !g_prepared) prepareCrypt32();
            // Stored last, after the table and the preparation, so that no other thread uses
            // Crypt32 before both are done.
            lib.state.store(state, std::memory_order_release);
        }
    }
    return state == 1 ? 0 : kTrustUnavailable;
}

uint32_t loadLibraries(bool withWinTrust) {
    if (!dep_osIsWin2kOrBetter()) return kTrustUnavailable;
    // WinTrust goes first, and its failure returns before Crypt32 is touched. Reading details
    // needs only Crypt32, so signatureDetails passes false.
    if (withWinTrust)
        if (uint32_t rc = ensureLoaded(TrustLibrary::winTrust)) return rc;
    return ensureLoaded(TrustLibrary::crypt32);
}

bool olderThanVista() {
    int forced = g_olderThanVista.load();
    return forced >= 0 ? forced != 0 : !dep_osIsVistaOrBetter();
}

// Assembled from single bytes, so the pointer needs no alignment; the values are little-endian.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// At most capacity characters, the last one a NUL.
void copyText(wchar_t* buffer, uint32_t capacity, const wchar_t* text) {
    if (!buffer || capacity == 0) return;
    size_t n = text ? wcslen(text) : 0;
    // With capacity 4, the text abcdef is stored as abc and a NUL. A null text gives an empty
    // string.
    if (n > capacity - 1) n = capacity - 1;
    if (n) wmemcpy(buffer, text, n);
    buffer[n] = 0;
}

// The walk of the certificate entries over read(offset, &length), which fails on a fault: 1 when an
// entry does not advance, 0 when the walk ends, -1 when a read failed. The rounding is done in 32
// bits, as the systems that need the check do it: a length of 0, and one so large that rounding wraps
// it to 0, both leave the walk where it was.
template <class Read>
int walkCertificateEntries(uint32_t size, Read read) {
    uint64_t pos = 0;
    // Fewer than 8 remaining bytes cannot hold an entry header and end the walk. The test also
    // guarantees that the 4 bytes read at pos lie inside the table.
    while (pos < size && size - pos >= kCertificateHeaderSize) {
        uint32_t length = 0;
        if (!read(pos, &length)) return -1;
        // Entries are aligned to 8 bytes: a length of 20 gives a step of 24. 0xFFFFFFFA plus 7
        // wraps to 1 and rounds down to 0, the stalled case.
        uint32_t step = (length + 7u) & ~7u;
        if (step == 0) return 1;
        // pos has 64 bits, so even the largest step moves it past size and does not wrap.
        pos += step;
    }
    return 0;
}

// Maps the parts of the file that the check reads. The views are read through guarded copies: a
// file that shrinks meanwhile faults, and that becomes a read error.
uint32_t checkCertificateTable(void* file, bool* malformed) {
    *malformed = false;
    uint64_t size = dep_fsGetFileSizeHandle(file);
    // Too short to hold e_lfanew, so there is no certificate table to judge. That is not an error,
    // and malformed stays false.
    if (size < kNewHeaderField + 4) return 0;
    uint32_t headerBytes = size < kHeaderWindow ? uint32_t(size) : kHeaderWindow;
    void* view = nullptr;
    if (uint32_t rc = dep_fsMapFile(file, KDR_MAP_READ, &view, headerBytes, 0, 0)) return rc;
    MappedView headerView(view);
    LocalBlock headers(LocalAlloc(LMEM_FIXED, headerBytes));
    if (!headers) return ERROR_NOT_ENOUGH_MEMORY;
    // Parsing works on this private copy, so the header fields cannot change between a check and
    // their use.
    if (uint32_t rc = dep_memGuardedCopy(headers.get(), view, headerBytes)) return rc;
    uint64_t offset = 0;
    uint32_t length = 0;
    if (!securityDirectory(static_cast<const uint8_t*>(headers.get()), headerBytes, size, &offset, &length)) return 0;
    uint64_t granularity = dep_osGetGranularity();
    // A view must start at a multiple of the allocation granularity. With 0x10000 and a table at
    // 0x12345, base is 0x10000 and the table begins 0x2345 bytes into the view; span covers both
    // parts.
    uint64_t base = offset - offset % granularity;
    uint64_t span = offset - base + length;
    if (span > 0xFFFFFFFFull) return ERROR_NOT_ENOUGH_MEMORY;
    if (uint32_t rc = dep_fsMapFile(file, KDR_MAP_READ, &view, uint32_t(span), base, 0)) return rc;
    // view is reused for the second mapping, while headerView keeps the first one and unmaps it on
    // its own.
    MappedView tableView(view);
    const uint8_t* table = static_cast<const uint8_t*>(view) + (offset - base);
    int walk = walkCertificateEntries(length, [table](uint64_t pos, uint32_t* value) {
        uint8_t bytes[4];
        // A fault gives false, which ends the walk with -1 and becomes ERROR_READ_FAULT below.
        if (dep_memGuardedCopy(bytes, table + pos, 4) != 0) return false;
        *value = u32(bytes);
        return true;
    });
    if (walk < 0) return ERROR_READ_FAULT;
    *malformed = walk > 0;
    return 0;
}

// A request without user interface; the caller fills in its subject.
WINTRUST_DATA trustData(DWORD revocationChecks, DWORD choice) {
    WINTRUST_DATA data;
    memset(&data, 0, sizeof data);
    // The provider takes the size as the end of the record, so fields added after it are not read.
    data.cbStruct = kTrustDataSize;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = revocationChecks;
    data.dwUnionChoice = choice;
    return data;
}

// No window: -1 tells the provider that no user is there to ask.
uint32_t askProvider(WINTRUST_DATA& data) {
    // The provider's status is returned as it is, with 0 for success; the cast only makes it
    // unsigned.
    return uint32_t(g_winTrust.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &kVerifyAction, &data));
}

// Looks for a catalog that lists the file's hash and asks the provider to verify the file as a
// member of it. Only the first catalog found is tried. catalogFile is written on success alone.
uint32_t verifyByCatalog(const wchar_t* path, HANDLE file, wchar_t (&catalogFile)[MAX_PATH]) {
    const WinTrustApi& wt = g_winTrust;
    HCATADMIN admin = nullptr;
    if (!wt.acquireContext(&admin, nullptr, 0)) return kNoCatalogAdmin;
    // Declared before the catalog context, so it is destroyed after it; the catalog must be
    // released while its administrator context still exists.
    CatalogAdmin adminOwner(admin);
    BYTE hash[kCatalogHashCapacity];
    // In: the room in hash. Out: the length of the hash, which the next steps use.
    DWORD hashSize = sizeof hash;
    if (!wt.calcHash(file, &hashSize, hash, 0)) return lastErrorOr(kNoSignature);
    if (hashSize > sizeof hash) return kNoSignature;
    HCATINFO found = wt.enumCatalog(admin, hash, hashSize, 0, nullptr);
    if (!found) return kNoSignature;
    CatalogContext catalog(admin, found);
    // The member tag is the hash in uppercase hex, two digits a byte: 20 bytes give 40 digits and
    // a NUL at index 40. The array has room for the largest hash accepted above.
    wchar_t tag[2 * kCatalogHashCapacity + 1];
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    for (DWORD i = 0; i < hashSize; ++i) {
        tag[2 * i] = kHex[hash[i] >> 4];
        tag[2 * i + 1] = kHex[hash[i] & 15];
    }
    tag[2 * hashSize] = 0;
    CATALOG_INFO info;
    memset(&info, 0, sizeof info);
    info.cbStruct = sizeof info;
    if (!wt.catalogInfo(catalog.get(), &info, 0)) return lastErrorOr(kNoSignature);
    info.wszCatalogFile[MAX_PATH - 1] = 0;
    WINTRUST_CATALOG_INFO member;
    memset(&member, 0, sizeof member);
    member.cbStruct = kCatalogInfoSize;
    member.dwCatalogVersion = 0;
    member.pcwszCatalogFilePath = info.wszCatalogFile;
    member.pcwszMemberTag = tag;
    member.pcwszMemberFilePath = path;
    member.hMemberFile = file;
    // The member record holds pointers to info and tag, so both must live until the provider has
    // answered. Unlike the embedded check, this one asks for revocation of the whole chain.
    WINTRUST_DATA data = trustData(WTD_REVOKE_WHOLECHAIN, WTD_CHOICE_CATALOG);
    data.pCatalog = &member;
    uint32_t rc = askProvider(data);
    if (rc == 0) copyText(catalogFile, MAX_PATH, info.wszCatalogFile);
    return rc;
}

// Asks the provider about the signature inside the file itself. The handle goes along with the
// path, so the provider works on the file already open.
uint32_t verifyEmbedded(const wchar_t* path, HANDLE file) {
    WINTRUST_FILE_INFO info;
    memset(&info, 0, sizeof info);
    info.cbStruct = kFileInfoSize;
    info.pcwszFilePath = path;
    info.hFile = file;
    info.pgKnownSubject = nullptr;
    WINTRUST_DATA data = trustData(WTD_REVOKE_NONE, WTD_CHOICE_FILE);
    data.pFile = &info;
    // No state is kept by the provider, so no second call is needed to close it.
    data.dwStateAction = 0;
    data.dwProvFlags = kSaferFlag;
    return askProvider(data);
}

// --- details -------------------------------------------------------------------------------------

bool wanted(const wchar_t* buffer, uint32_t capacity) { return buffer && capacity; }

// Returns the first attribute of that type. One without values counts as absent, so callers may
// read rgValue[0] without a check of their own.
const CRYPT_ATTRIBUTE* findAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = attributes.rgAttr[i];
        if (a.pszObjId && strcmp(a.pszObjId, oid) == 0) return a.cValue ? &a : nullptr;
    }
    return nullptr;
}

// Decodes value as structType into a new LocalAlloc block.
uint32_t decodeInto(const char* structType, const CRYPT_ATTR_BLOB& value, LocalBlock* block) {
    DWORD size = 0;
    // The first call only measures, the second one decodes. The strings of the result point into
    // the same block, so the block must outlive any use of them.
    if (!g_crypt32.decodeObject(kEncoding, structType, value.pbData, value.cbData, 0, nullptr, &size))
        return lastErrorOr(ERROR_INVALID_DATA);
    block->reset(LocalAlloc(LPTR, size));
    if (!*block) return ERROR_NOT_ENOUGH_MEMORY;
    if (!g_crypt32.decodeObject(kEncoding, structType, value.pbData, value.cbData, 0, block->get(), &size))
        return lastErrorOr(ERROR_INVALID_DATA);
    return 0;
}

const wchar_t* linkText(const SPC_LINK* link) {
    // The third kind of link, a moniker, has no text and counts as no link.
    if (!link || (link->dwLinkChoice != SPC_URL_LINK_CHOICE && link->dwLinkChoice != SPC_FILE_LINK_CHOICE))
        return nullptr;
    return link->dwLinkChoice == SPC_URL_LINK_CHOICE ? link->pwszUrl : link->pwszFile;
}

uint32_t readProgramInfo(const CMSG_SIGNER_INFO& signer, const DetailBuffers& out) {
    const CRYPT_ATTRIBUTE* opus = findAttribute(signer.AuthAttrs, kOpusInfoOid);
    // The attribute is optional. Its absence is no error, and the buffers keep the empty strings
    // that signatureDetails put there.
    if (!opus) return 0;
    LocalBlock block;
    if (uint32_t rc = decodeInto(kOpusInfoOid, opus->rgValue[0], &block)) return rc;
    const auto* info = static_cast<const SPC_SP_OPUS_INFO*>(block.get());
    if (wanted(out.programName, out.programCapacity) && info->pwszProgramName)
        copyText(out.programName, out.programCapacity, info->pwszProgramName);
    if (wanted(out.moreInfo, out.moreInfoCapacity)) {
        const wchar_t* link = linkText(info->pMoreInfo);
        // The publisher's link stands in only if the first one is missing or has no text.
        if (!link) link = linkText(info->pPublisherInfo);
        if (link) copyText(out.moreInfo, out.moreInfoCapacity, link);
    }
    return 0;
}

void writeName(PCCERT_CONTEXT cert, DWORD flags, wchar_t* buffer, uint32_t capacity) {
    if (!wanted(buffer, capacity)) return;
    g_crypt32.nameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buffer, capacity);
    // Ends the string at the last place whatever the call wrote; wanted has made sure that
    // capacity is not 0.
    buffer[capacity - 1] = 0;
}

uint32_t readNames(HCERTSTORE store, const CMSG_SIGNER_INFO& signer, const DetailBuffers& out) {
    CERT_INFO wantedCert;
    memset(&wantedCert, 0, sizeof wantedCert);
    // CERT_FIND_SUBJECT_CERT compares issuer and serial number only, so the other fields stay
    // zero. Both blobs are borrowed from signer.
    wantedCert.Issuer = signer.Issuer;
    wantedCert.SerialNumber = signer.SerialNumber;
    Certificate cert(g_crypt32.findCertificate(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wantedCert, nullptr));
    if (!cert) return lastErrorOr(uint32_t(CRYPT_E_NOT_FOUND));
    writeName(cert.get(), CERT_NAME_ISSUER_FLAG, out.issuer, out.issuerCapacity);
    writeName(cert.get(), 0, out.subject, out.subjectCapacity);
    return 0;
}

// Takes the time from a PKCS #9 counter-signature: the attribute's value is a signer info of its
// own, and the signing time is among its authenticated attributes. If either attribute is missing,
// the result is success and time stays zeroed.
uint32_t readSigningTime(const CMSG_SIGNER_INFO& signer, SYSTEMTIME* time) {
    const CRYPT_ATTRIBUTE* counter = findAttribute(signer.UnauthAttrs, kCounterSignOid);
    if (!counter) return 0;
    LocalBlock block;
    if (uint32_t rc = decodeInto(PKCS7_SIGNER_INFO, counter->rgValue[0], &block)) return rc;
    const auto* counterSigner = static_cast<const CMSG_SIGNER_INFO*>(block.get());
    const CRYPT_ATTRIBUTE* when = findAttribute(counterSigner->AuthAttrs, kSigningTimeOid);
    if (!when) return 0;
    FILETIME utc;
    DWORD size = sizeof utc;
    if (!g_crypt32.decodeObject(kEncoding, kSigningTimeOid, when->rgValue[0].pbData, when->rgValue[0].cbData, 0,
                                &utc, &size))
        return lastErrorOr(ERROR_INVALID_DATA);
    // The attribute holds UTC; the caller gets local time.
    uint64_t local = 0;
    if (uint32_t rc = dep_timeFileTimeToLocal(uint64_t(utc.dwHighDateTime) << 32 | utc.dwLowDateTime, &local))
        return rc;
    KdrCalendarTime calendar;
    if (uint32_t rc = dep_timeFileTimeToCalendar(local, &calendar)) return rc;
    static_assert(sizeof calendar == sizeof *time);
    // The only write to time, so a failure on the way leaves the zeros from clearOutputs in place.
    memcpy(time, &calendar, sizeof calendar);
    return 0;
}

uint32_t readDetails(const wchar_t* object, const DetailBuffers& out) {
    const Crypt32Api& c = g_crypt32;
    HCERTSTORE store = nullptr;
    HCRYPTMSG msg = nullptr;
    void* previous = nullptr;
    // A 32-bit process would otherwise see another folder behind a system path. The redirection is
    // a setting of the thread and is turned back on before any return.
    bool redirectionOff = dep_fsDisableWow64Redirection(&previous) != 0;
    BOOL queried = c.queryObject(CERT_QUERY_OBJECT_FILE, object, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                 CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr);
    // Saved before the redirection is restored, since that call may change the last error.
    uint32_t queryError = queried ? 0 : lastErrorOr(uint32_t(CRYPT_E_NO_MATCH));
    if (redirectionOff) dep_fsRevertWow64Redirection(previous);
    // Both handles get owners before the error check, so every return from here on closes them.
    CertStore storeOwner(store);
    CryptMessage msgOwner(msg);
    if (!queried) return queryError;

    DWORD size = 0;
    if (!c.msgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return lastErrorOr(ERROR_INVALID_DATA);
    // Holds the signer info together with the data it points to; signer is only a view of this
    // block.
    LocalBlock signerBlock(LocalAlloc(LPTR, size));
    if (!signerBlock) return ERROR_NOT_ENOUGH_MEMORY;
    if (!c.msgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, signerBlock.get(), &size))
        return lastErrorOr(ERROR_INVALID_DATA);
    const auto& signer = *static_cast<const CMSG_SIGNER_INFO*>(signerBlock.get());

    // Each group is read only if a buffer asks for it. The first failure ends the call, and groups
    // read before it stay in the buffers.
    if (wanted(out.programName, out.programCapacity) || wanted(out.moreInfo, out.moreInfoCapacity))
        if (uint32_t rc = readProgramInfo(signer, out)) return rc;
    if (wanted(out.issuer, out.issuerCapacity) || wanted(out.subject, out.subjectCapacity))
        if (uint32_t rc = readNames(store, signer, out)) return rc;
    if (out.signingTime)
        if (uint32_t rc = readSigningTime(signer, out.signingTime)) return rc;
    return 0;
}

bool anyWanted(const DetailBuffers& out) {
    return wanted(out.programName, out.programCapacity) || wanted(out.moreInfo, out.moreInfoCapacity) ||
           wanted(out.issuer, out.issuerCapacity) || wanted(out.subject, out.subjectCapacity) || out.signingTime;
}

// Makes an absent attribute read as an empty string or a zero time, because the readers below
// leave such outputs alone.
void clearOutputs(const DetailBuffers& out) {
    for (auto [buffer, capacity] : {std::pair{out.programName, out.programCapacity},
                                    std::pair{out.moreInfo, out.moreInfoCapacity},
                                    std::pair{out.issuer, out.issuerCapacity},
                                    std::pair{out.subject, out.subjectCapacity}})
        if (wanted(buffer, capacity)) buffer[0] = 0;
    if (out.signingTime) memset(out.signingTime, 0, sizeof *out.signingTime);
}

}  // namespace

bool securityDirectory(const uint8_t* headers, uint64_t headerBytes, uint64_t fileSize, uint64_t* offset,
                       uint32_t* size) {
    if (headerBytes < kNewHeaderField + 4 || u16(headers) != kDosMagic) return false;
    uint64_t pe = u32(headers + kNewHeaderField);
    // 26 bytes must follow: the signature (4), the file header (20) and the magic (2). pe is
    // compared first, so the subtraction cannot wrap.
    if (pe > headerBytes || headerBytes - pe < 4 + kFileHeaderSize + 2) return false;
    if (u32(headers + pe) != kPeSignature) return false;
    uint64_t optionalSize = u16(headers + pe + 4 + kOptionalSizeField);
    uint64_t optional = pe + 4 + kFileHeaderSize;
    uint16_t magic = u16(headers + optional);
    uint64_t countAt, directories;
    if (magic == kMagicPe32) {
        countAt = kDirectoryCountPe32;
        directories = kDirectoriesPe32;
    } else if (magic == kMagicPe64) {
        countAt = kDirectoryCountPe64;
        directories = kDirectoriesPe64;
    } else {
        return false;
    }
    // For PE32 this is 96 + 5 * 8 = 136, for PE32+ 112 + 40 = 152. The entry must lie inside both
    // the declared optional header and the bytes at hand; the directory count lies before it and
    // is covered by the same test.
    uint64_t entryEnd = directories + (kSecurityDirectory + 1) * kDirectoryEntrySize;
    if (entryEnd > optionalSize || headerBytes - optional < entryEnd) return false;
    // The index is 4, so the header must declare at least five directories.
    if (u32(headers + optional + countAt) <= kSecurityDirectory) return false;
    const uint8_t* entry = headers + optional + directories + kSecurityDirectory * kDirectoryEntrySize;
    uint64_t at = u32(entry);
    uint32_t length = u32(entry + 4);
    // An empty entry, or one that does not lie wholly inside the file, counts as no table. The
    // comparison is written as a subtraction, and the outputs are set only after it.
    if (at == 0 || length == 0 || at > fileSize || fileSize - at < length) return false;
    *offset = at;
    *size = length;
    return true;
}

// The same walk over a table already in memory. It reads without guarded copies, so the caller
// must supply size readable bytes.
bool certificateEntriesStall(const uint8_t* table, uint32_t size) {
    return walkCertificateEntries(size, [table](uint64_t pos, uint32_t* value) {
        *value = u32(table + pos);
        return true;
    }) > 0;
}

uint32_t signatureStatus(const wchar_t* path, uint32_t flags, uint32_t* status, wchar_t* catalogPath,
                         uint32_t catalogCapacity, HANDLE file) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    // With neither check asked for, this returns 0 and leaves *status as it was.
    if (!(flags & (kCheckEmbedded | kCheckCatalog))) return 0;
    if (uint32_t rc = loadLibraries(true)) return rc;
    OsFile opened;
    // The caller gave no handle, so the file is opened here. opened keeps it until the function
    // returns, since file is taken from that object.
    if (file == INVALID_HANDLE_VALUE) {
        void* object = nullptr;
        if (uint32_t rc = dep_fsOpenFileX(path, KDR_OPEN_MODE_READ_ALT, &object, 0)) return rc;
        opened.reset(object);
        file = dep_fsGetAPIHandle(object, 0);
    }
    if (olderThanVista()) {
        OsFile duplicate;
        void* object = opened.get();
        // Null means that the handle came from the caller. The table check needs a file object, so
        // a duplicate is wrapped and closed here, and the caller's handle stays open.
        if (!object) {
            if (uint32_t rc = dep_fsDuplicateHandle(file, &object)) return rc;
            duplicate.reset(object);
        }
        bool malformed = false;
        if (uint32_t rc = checkCertificateTable(object, &malformed)) return rc;
        // Decided before the provider is asked: a table on which the walk would not advance is
        // reported as no signature and goes no further.
        if (malformed) return kNoSignature;
    }
    uint32_t result = kNoSignature;
    uint32_t found = 0;
    wchar_t catalogFile[MAX_PATH] = {};
    if (flags & kCheckCatalog) {
        result = verifyByCatalog(path, file, catalogFile);
        if (result == 0) found = kStatusCatalog;
    }
    // The embedded signature is tried only if no catalog vouched for the file. If both checks
    // fail, the code of this second one is returned.
    if (result != 0 && (flags & kCheckEmbedded)) {
        result = verifyEmbedded(path, file);
        if (result == 0) found = kStatusEmbedded;
    }
    if (result != 0) return result;
    // Reached on success only; after a failure *status and catalogPath keep what the caller had in
    // them. catalogPath is also left alone for an embedded signature.
    if (status) *status = found;
    if (found == kStatusCatalog) copyText(catalogPath, catalogCapacity, catalogFile);
    return 0;
}

uint32_t signatureDetails(const wchar_t* path, uint32_t flags, uint32_t* status, const DetailBuffers& out,
                          HANDLE file) {
    if (!path || !*path) return ERROR_INVALID_PARAMETER;
    // With flags 0 no verification takes place: this value is reported and the details come from
    // the file itself.
    uint32_t found = kStatusEmbedded;
    wchar_t catalog[kDetailsPathCapacity] = {};
    if (flags) {
        found = 0;
        if (uint32_t rc = signatureStatus(path, flags, &found, catalog, kDetailsPathCapacity, file)) return rc;
        // A caller that wants only the status is done here, without the signature being opened for
        // its details.
        if (!anyWanted(out)) {
            if (status) *status = found;
            return 0;
        }
    }
    if (uint32_t rc = loadLibraries(false)) return rc;
    // Written before the details are read, so the status is available even if reading them fails.
    if (status) *status = found;
    clearOutputs(out);
    // For a file signed through a catalog, the signature to read is in the catalog, not in the
    // file.
    return readDetails(found == kStatusCatalog ? catalog : path, out);
}

// Returns both libraries to the untried state, including one whose loading had failed. Calls in
// progress use the function tables without the lock, so none may be running.
void releaseLibraries() {
    LoadLockGuard guard;
    for (Library& lib : g_libraries) {
        // The table is emptied before the library is freed, so it does not point into unloaded
        // code.
        lib.clear();
        if (lib.module) FreeLibrary(lib.module);
        lib.module = nullptr;
        lib.state.store(0, std::memory_order_release);
    }
}

LibraryState libraryState(TrustLibrary which) {
    // The stored numbers -1, 0 and 1 are cast directly, so LibraryState must use the same values.
    return static_cast<LibraryState>(g_libraries[static_cast<int>(which)].state.load());
}

bool preparationDone() {
    // g_prepared is a plain bool, so it is read under the lock that guards its writing.
    LoadLockGuard guard;
    return g_prepared;
}

// Affects only loads that are still to come: a library whose state is not 0 keeps it until
// releaseLibraries. Null brings back the system loader.
void setLibraryLoaderForTests(LibraryLoader loader) { g_loader.store(loader); }
void setOlderThanVistaForTests(int older) { g_olderThanVista.store(older); }

}  // namespace kdr::auth::trust
