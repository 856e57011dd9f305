#include "authenticode/catalog.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <string>

#include "authenticode/cert_store.h"
#include "authenticode/signature_details.h"
#include "containers/signed_container.h"
#include "kdrbs/authenticode.h"
#include "kdrbs/file.h"

namespace kdr::auth {

namespace {

std::atomic<uint32_t> g_indexBuilds{0};

const char kSha1Oid[] = "1.3.14.3.2.26";

struct CatalogLock {
    explicit CatalogLock(const CertStore& s) : lock(s.catalogLock) { dep_csWait(lock); }
    ~CatalogLock() { dep_csRelease(lock); }
    CatalogLock(const CatalogLock&) = delete;
    CatalogLock& operator=(const CatalogLock&) = delete;
    void* lock;
};

int compareMembers(const void* a, const void* b) {
    auto* x = static_cast<const CatalogMember*>(a);
    auto* y = static_cast<const CatalogMember*>(b);
    if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
    return memcmp(x->digest, y->digest, CatalogDigestBytes);
}

// Grows an array by `step` elements when `count` reached its capacity (a multiple of step).
template <class T>
bool growFor(T*& array, uint32_t count, uint32_t step) {
    if (count % step != 0) return true;
    void* p = realloc(array, (static_cast<size_t>(count) + step) * sizeof(T));
    if (!p) return false;
    array = static_cast<T*>(p);
    return true;
}

wchar_t* copyPath(const wchar_t* path) {
    size_t length = wcslen(path);
    if (length > CatalogPathChars) return nullptr;
    auto* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy) memcpy(copy, path, (length + 1) * sizeof(wchar_t));
    return copy;
}

// The whole catalog file in memory, or nothing.
struct CatalogBytes {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    ~CatalogBytes() { free(bytes); }
};

bool readCatalogFile(const wchar_t* path, CatalogBytes* out) {
    CGenericFile file;
    file.InitFile(path);
    // 255: read without asking for the right to keep the file's times.
    if (file.InitFile(255, 0, true, 0, 0) != 0) return false;
    unsigned long long size = file.size();
    if (size == 0 || size > MaxSignedInput) return false;
    auto count = static_cast<unsigned int>(size);
    out->bytes = static_cast<uint8_t*>(malloc(count));
    if (!out->bytes || !file.seekreadin(0, out->bytes, count) || count != size) return false;
    out->length = count;
    return true;
}

uint64_t catalogFileTime(const wchar_t* path) {
    void* file = nullptr;
    if (dep_fsOpenFile(path, KDR_OPEN_MODE_READ_ALT, &file, 0) != 0) return 0;
    KdrFileInfo info{};
    uint64_t time = dep_fsGetFileInfoHandle(file, &info) == 0 ? info.lastWriteTime : 0;
    dep_fsCloseFile(file);
    return time;
}

void clearRecordDetails(CatalogRecord& record) {
    wchar_t* texts[] = {record.programName, record.moreInfo, record.issuer, record.subject};
    for (wchar_t* t : texts)
        if (t) t[0] = 0;
    record.signingTime = KdrCalendarTime{};
}

bool allocateRecordTexts(CatalogRecord& record) {
    wchar_t** texts[] = {&record.programName, &record.moreInfo, &record.issuer, &record.subject};
    for (wchar_t** t : texts)
        if (!*t && !(*t = static_cast<wchar_t*>(calloc(CatalogTextChars, sizeof(wchar_t))))) return false;
    return true;
}

// The trust check of one catalog for the file digest of `context`, into the record's own buffers.
bool verifyCatalogFile(CertStore& store, const containers::SignedContainer& context, CatalogRecord& record) {
    if (!allocateRecordTexts(record)) return false;
    CatalogBytes file;
    if (!readCatalogFile(record.path, &file)) return false;
    DerPtr<SignedData> signedData = parseCatalogSignedData(file.bytes, file.length);
    if (!signedData || signedData->signerInfos.count == 0) return false;
    const DerArray& list = signedData->certificates;
    auto* blobs = static_cast<const DerBlob*>(list.elements);
    auto* sources = static_cast<CertSource*>(malloc(sizeof(CertSource) * (list.count ? list.count : 1)));
    if (!sources) return false;
    for (uint32_t k = 0; k < list.count; ++k) sources[k] = CertSource{blobs[k].cb, blobs[k].pb};
    CertList certs;
    bool decoded = decodeCertList(list.count, sources, &certs);
    free(sources);
    if (!decoded) return false;
    const auto& signer = *static_cast<const SignerInfo*>(signedData->signerInfos.elements);
    SignerOutputs outputs;
    outputs.issuer = record.issuer;
    outputs.issuerCapacity = CatalogTextChars;
    outputs.subject = record.subject;
    outputs.subjectCapacity = CatalogTextChars;
    outputs.signingTime = &record.signingTime;
    DerBlob dataToCheck{context.digestLength, context.digest};
    DerBlob signedContent = contentsOf(signedData->content.content);
    if (!signedContent.pb || !verifySignerTrust(store, certs, signer, dataToCheck, signedContent, outputs))
        return false;
    readOpusInfo(signer, record.programName, CatalogTextChars, record.moreInfo, CatalogTextChars);
    return true;
}

// The record's state, verifying it first when no thread did yet.
uint32_t catalogState(CertStore& store, const containers::SignedContainer& context, CatalogRecord& record) {
    std::atomic_ref<uint32_t> state(record.state);
    uint32_t seen = state.load(std::memory_order_acquire);
    if (seen != CatalogUnverified) return seen;
    CatalogLock lock(store);
    seen = state.load(std::memory_order_relaxed);
    if (seen != CatalogUnverified) return seen;
    bool valid = verifyCatalogFile(store, context, record);
    // A failed catalog's partial details must never reach a caller.
    if (!valid) clearRecordDetails(record);
    seen = valid ? CatalogValid : CatalogInvalid;
    state.store(seen, std::memory_order_release);
    return seen;
}

void ensureIndex(CertStore& store) {
    std::atomic_ref<bool> built(store.catalogIndexBuilt);
    if (built.load(std::memory_order_acquire)) return;
    CatalogLock lock(store);
    if (built.load(std::memory_order_relaxed)) return;
    wchar_t folder[300];
    if (systemCatalogFolder(folder, 300)) buildCatalogIndex(&store.catalogIndex, folder);
    built.store(true, std::memory_order_release);
}

// The first entry not below (kind 0, digest).
uint32_t lowerBound(const CatalogIndex& index, const uint8_t* digest) {
    CatalogMember key{};
    memcpy(key.digest, digest, CatalogDigestBytes);
    key.kind = DigestSha1;
    uint32_t low = 0, high = index.entryCount;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (compareMembers(&index.entries[middle], &key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool sameSha1(const CatalogMember& entry, const uint8_t* digest) {
    return entry.kind == DigestSha1 && memcmp(entry.digest, digest, CatalogDigestBytes) == 0;
}

// Among the catalogs that list the SHA-1 `digest` and whose state (given by stateOf, which may verify
// them) is valid, the one with the latest file time; a tie goes to the one met later.
template <class StateOf>
CatalogRecord* latestValidCatalog(const CatalogIndex& index, const uint8_t* digest, StateOf stateOf) {
    CatalogRecord* chosen = nullptr;
    uint64_t chosenTime = 0;
    bool chosenTimeKnown = false;
    for (uint32_t k = lowerBound(index, digest); k < index.entryCount && sameSha1(index.entries[k], digest); ++k) {
        uint32_t c = index.entries[k].catalog();
        if (c >= index.recordCount) continue;
        CatalogRecord& record = index.records[c];
        if (&record == chosen || stateOf(record) != CatalogValid) continue;
        if (!chosen) {
            chosen = &record;
            continue;
        }
        // File times are read only when two catalogs compete, which a plain lookup never pays for.
        if (!chosenTimeKnown) chosenTime = catalogFileTime(chosen->path), chosenTimeKnown = true;
        uint64_t time = catalogFileTime(record.path);
        if (time >= chosenTime) chosen = &record, chosenTime = time;
    }
    return chosen;
}

void copyRecordDetails(const CatalogRecord& record, containers::SignedContainer& context) {
    auto copy = [](wchar_t* buffer, uint32_t capacity, const wchar_t* text) {
        if (buffer && capacity && text) copyText(buffer, capacity, text, static_cast<uint32_t>(wcslen(text)));
    };
    copy(context.programName, context.programNameCapacity, record.programName);
    copy(context.moreInfo, context.moreInfoCapacity, record.moreInfo);
    copy(context.issuer, context.issuerCapacity, record.issuer);
    copy(context.subject, context.subjectCapacity, record.subject);
    if (context.signingTime) *context.signingTime = record.signingTime;
}

}  // namespace

void releaseCatalogIndex(CatalogIndex* index) {
    for (uint32_t k = 0; index->records && k < index->recordCount; ++k) {
        CatalogRecord& r = index->records[k];
        free(r.path);
        free(r.programName);
        free(r.moreInfo);
        free(r.issuer);
        free(r.subject);
    }
    free(index->records);
    free(index->entries);
    *index = CatalogIndex{};
}

bool indexCatalogBytes(CatalogIndex* index, const wchar_t* path, const uint8_t* bytes, uint32_t length) {
    if (index->recordCount >= MaxCatalogRecords) return false;
    DerPtr<SignedData> signedData = parseCatalogSignedData(bytes, length);
    if (!signedData) return false;
    DerPtr<Ctl> ctl = decodeCatalogCtl(*signedData, nullptr);
    if (!ctl) return false;
    const uint32_t catalog = index->recordCount, first = index->entryCount;
    auto* entries = static_cast<const CtlEntry*>(ctl->entries.elements);
    bool full = false;
    for (uint32_t e = ctl->entries.count; entries && !full && e-- > 0;) {
        auto* attributes = static_cast<const Attribute*>(entries[e].attributes.elements);
        for (uint32_t a = 0; attributes && a < entries[e].attributes.count; ++a) {
            const Attribute& attribute = attributes[a];
            if (attribute.values.count != 1 || !attribute.type || strcmp(attribute.type, oid::indirectData) != 0)
                continue;
            const DerBlob& value = static_cast<const DerBlob*>(attribute.values.elements)[0];
            auto indirect = decodeAllocated<IndirectData>(decodeIndirectData, value.pb, value.cb);
            if (!indirect) continue;
            if (index->entryCount >= MaxCatalogEntries ||
                !growFor(index->entries, index->entryCount, CatalogEntryGrowth)) {
                full = true;  // the members that fit stay; later catalogs find no room either
                break;
            }
            CatalogMember& member = index->entries[index->entryCount];
            member = CatalogMember{};
            uint32_t n = indirect->digest.cb < CatalogDigestBytes ? indirect->digest.cb : CatalogDigestBytes;
            if (n) memcpy(member.digest, indirect->digest.pb, n);
            uint32_t kind = digestKindFromOid(indirect->digestAlgorithm.oid);
            member.kind = static_cast<uint8_t>(kind);
            member.catalogLow = static_cast<uint16_t>(catalog);
            member.catalogHigh = static_cast<uint8_t>(catalog >> 16);
            if (kind < 4) index->kindPresent[kind] = 1;
            ++index->entryCount;
        }
    }
    if (index->entryCount == first) return false;
    wchar_t* copy = copyPath(path);
    if (!copy || !growFor(index->records, index->recordCount, CatalogRecordGrowth)) {
        free(copy);
        index->entryCount = first;  // members of a catalog without a record would name the wrong one
        return false;
    }
    CatalogRecord& record = index->records[index->recordCount++];
    record = CatalogRecord{};
    record.path = copy;
    record.firstEntry = first;
    record.lastEntry = index->entryCount - 1;
    return true;
}

void sortCatalogIndex(CatalogIndex* index) {
    if (index->entryCount > 1) qsort(index->entries, index->entryCount, sizeof(CatalogMember), compareMembers);
    index->sorted = true;
}

bool systemCatalogFolder(wchar_t* buffer, uint32_t capacity) {
    static const wchar_t tail[] = L"\\System32\\CatRoot";
    uint32_t length = dep_osGetSystemDir(buffer, 0, capacity);
    if (length == 0 || length >= capacity) return false;
    if (buffer[length - 1] == L'\\') --length;
    if (capacity - length < sizeof(tail) / sizeof(wchar_t)) return false;
    memcpy(buffer + length, tail, sizeof(tail));
    return true;
}

void buildCatalogIndex(CatalogIndex* index, const wchar_t* folder) {
    g_indexBuilds.fetch_add(1, std::memory_order_relaxed);
    std::wstring base(folder);
    KdrFindData found;
    void* outer = nullptr;
    if (dep_fsFindFirst((base + L"\\{*}").c_str(), &outer, &found) == 0) {
        do {
            if (!(found.attributes & 0x10)) continue;
            std::wstring sub = base + L"\\" + found.name;
            KdrFindData cat;
            void* inner = nullptr;
            if (dep_fsFindFirst((sub + L"\\*.cat").c_str(), &inner, &cat) != 0) continue;
            do {
                if (cat.attributes & 0x10) continue;
                std::wstring path = sub + L"\\" + cat.name;
                CatalogBytes bytes;
                if (readCatalogFile(path.c_str(), &bytes)) indexCatalogBytes(index, path.c_str(), bytes.bytes, bytes.length);
            } while (dep_fsFindNext(inner, &cat) == 0);
            dep_fsFindClose(inner);
        } while (dep_fsFindNext(outer, &found) == 0);
        dep_fsFindClose(outer);
    }
    sortCatalogIndex(index);
}

uint32_t catalogIndexBuildCount() { return g_indexBuilds.load(std::memory_order_relaxed); }

int verifyByCatalog(containers::SignedContainer& context) {
    if (!context.store || context.state != containers::ContextReady) return 0;
    if (!computeFileDigest(context, kSha1Oid) || context.digestLength != CatalogDigestBytes || !context.digest)
        return 0;
    CertStore& store = *context.store;
    ensureIndex(store);
    const CatalogIndex& index = store.catalogIndex;
    if (index.entryCount == 0 || index.recordCount == 0 || !index.sorted) return 0;

    CatalogRecord* chosen = latestValidCatalog(index, context.digest, [&](CatalogRecord& record) {
        return catalogState(store, context, record);
    });
    if (!chosen) return 0;
    copyRecordDetails(*chosen, context);
    context.catalogOutcome = 1;
    if (context.status) *context.status = 2;
    return 1;
}

uint32_t catalogForDigest(CertStore* store, const uint8_t* sha1, wchar_t* path, uint32_t capacity) {
    if (!store || !sha1 || !path || !capacity) return 87;
    path[0] = 0;
    if (!std::atomic_ref<bool>(store->catalogIndexBuilt).load(std::memory_order_acquire)) return 2;
    const CatalogIndex& index = store->catalogIndex;
    if (!index.sorted || index.entryCount == 0) return 2;
    CatalogRecord* chosen = latestValidCatalog(index, sha1, [](CatalogRecord& record) {
        return std::atomic_ref<uint32_t>(record.state).load(std::memory_order_acquire);
    });
    if (!chosen) return 2;
    size_t length = wcslen(chosen->path);
    if (length >= capacity) return 122;
    memcpy(path, chosen->path, (length + 1) * sizeof(wchar_t));
    return 0;
}

}  // namespace kdr::auth

extern "C" KDRBS_API uint32_t KDR_CALL GetFileSignCatalog(void* store, const uint8_t* sha1, wchar_t* path,
                                                         uint32_t capacity) {
    return kdr::auth::catalogForDigest(static_cast<kdr::auth::CertStore*>(store), sha1, path, capacity);
}
