/*
 * Vouches for a file through the system's catalogs: it hashes the file, looks the digest up in an
 * index of catalog members and checks the signatures of the catalogs that list it. The first
 * lookup builds the index under the store's catalog lock; the release store of catalogIndexBuilt
 * then publishes it, and later searches read it without locking. Catalogs are appended first and
 * sorted afterwards, since bisection needs the final order. catalogState verifies a catalog when
 * first needed and caches the verdict in its record, apart for each set of rules.
 */
#include "authenticode/catalog.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <string>

#include "authenticode/cert_store.h"
#include "authenticode/modern_trust.h"
#include "authenticode/signature_details.h"
#include "containers/signed_container.h"
#include "frame/os_owner.h"
#include "kdrbs/authenticode.h"
#include "kdrbs/file.h"

namespace kdr::auth {

namespace {

std::atomic<uint32_t> g_indexBuilds{0};

const char kSha1Oid[] = "1.3.14.3.2.26";

// Holds the store's catalog lock for a scope. Copying is deleted because a copy would release the
// lock a second time.
struct CatalogLock {
    explicit CatalogLock(const CertStore& s) : lock(s.catalogLock) { dep_csWait(lock); }
    ~CatalogLock() { dep_csRelease(lock); }
    CatalogLock(const CatalogLock&) = delete;
    CatalogLock& operator=(const CatalogLock&) = delete;
    void* lock;
};

// The order that both the sort and lowerBound use, so they must change together. Kind comes first,
// which keeps the SHA-1 members in one run. The catalog number is not compared, so equal digests
// stand in whatever order qsort leaves them.
int compareMembers(const void* a, const void* b) {
    auto* x = static_cast<const CatalogMember*>(a);
    auto* y = static_cast<const CatalogMember*>(b);
    if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
    return memcmp(x->digest, y->digest, CatalogDigestBytes);
}

// Equal digests are ordered by catalog number, so catalogs listing the same file are offered in
// the order they were indexed.
int compareWideMembers(const void* a, const void* b) {
    auto* x = static_cast<const CatalogWideMember*>(a);
    auto* y = static_cast<const CatalogWideMember*>(b);
    if (int c = memcmp(x->digest, y->digest, CatalogWideDigestBytes)) return c;
    return x->catalog < y->catalog ? -1 : x->catalog > y->catalog ? 1 : 0;
}

// Grows an array by `step` elements when `count` reached its capacity (a multiple of step).
template <class T>
bool growFor(T*& array, uint32_t count, uint32_t step) {
    // With a step of 1024, counts 0, 1024 and 2048 reallocate and those between have room. A count
    // that was rolled back may meet a multiple again; the new size still covers count + step
    // elements.
    if (count % step != 0) return true;
    void* p = realloc(array, (static_cast<size_t>(count) + step) * sizeof(T));
    // The old array stays valid and owned by the index, so what was stored before remains usable.
    if (!p) return false;
    array = static_cast<T*>(p);
    return true;
}

// The caller frees the copy. Null means the path is too long or memory ran out.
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

// On failure after the allocation, out keeps the buffer with length 0 and its destructor frees it.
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

// The last write time, or 0 when the file cannot be opened or queried, so such a catalog loses to
// one with a real time.
uint64_t catalogFileTime(const wchar_t* path) {
    kdr::own::UniqueOsFile file;
    if (dep_fsOpenFile(path, KDR_OPEN_MODE_READ_ALT, file.put(), 0) != 0) return 0;
    KdrFileInfo info{};
    return dep_fsGetFileInfoHandle(file.get(), &info) == 0 ? info.lastWriteTime : 0;
}

// A record's texts and time under one set of rules.
struct RecordDetails {
    // These point at the record's own pointers, so allocateRecordTexts can store new buffers
    // there. verifyCatalogFile and copyRecordDetails rely on this order by position.
    wchar_t** texts[4];  // program name, more-info text, issuer, subject
    KdrCalendarTime* signingTime;
    uint32_t* state;
};

// The result points into the record, which must not move meanwhile. Records move only when the
// array grows during indexing, before lookups see them.
RecordDetails detailsOf(CatalogRecord& r, bool modern) {
    if (modern)
        return {{&r.modern.programName, &r.modern.moreInfo, &r.modern.issuer, &r.modern.subject}, &r.modern.signingTime,
                &r.modern.state};
    return {{&r.programName, &r.moreInfo, &r.issuer, &r.subject}, &r.signingTime, &r.state};
}

// Keeps the buffers and only empties them. A text may still be null here when its allocation was
// what failed.
void clearRecordDetails(const RecordDetails& d) {
    for (wchar_t** t : d.texts)
        if (*t) (*t)[0] = 0;
    *d.signingTime = KdrCalendarTime{};
}

// Zeroed buffers read as empty texts until something is written. After a failure the buffers
// already made stay in the record, and releaseCatalogIndex frees them.
bool allocateRecordTexts(const RecordDetails& d) {
    for (wchar_t** t : d.texts)
        if (!*t && !(*t = static_cast<wchar_t*>(calloc(CatalogTextChars, sizeof(wchar_t))))) return false;
    return true;
}

bool decodeCatalogCerts(const DerArray& list, bool modern, CertList* certs) {
    if (modern) return decodeCertArray(list, certs);
    auto* blobs = static_cast<const DerBlob*>(list.elements);
    // At least one element is requested, so an empty list cannot get a null from malloc that would
    // pass for a failure.
    auto* sources = static_cast<CertSource*>(malloc(sizeof(CertSource) * (list.count ? list.count : 1)));
    if (!sources) return false;
    for (uint32_t k = 0; k < list.count; ++k) sources[k] = CertSource{blobs[k].cb, blobs[k].pb};
    bool decoded = decodeCertList(list.count, sources, certs);
    free(sources);
    return decoded;
}

// The trust check of one catalog for the file digest that listed it, into the record's own buffers
// of those rules.
bool verifyCatalogFile(CertStore& store, const DerBlob& fileDigest, CatalogRecord& record, bool modern) {
    RecordDetails d = detailsOf(record, modern);
    if (!allocateRecordTexts(d)) return false;
    CatalogBytes file;
    // The index keeps only digests and the path, so the catalog is read again for verification.
    if (!readCatalogFile(record.path, &file)) return false;
    DerPtr<SignedData> signedData = parseCatalogSignedData(file.bytes, file.length);
    if (!signedData || signedData->signerInfos.count == 0) return false;
    // Declared after signedData and so destroyed before it: the list keeps the addresses of the
    // encodings it was decoded from.
    CertList certs;
    if (!decodeCatalogCerts(signedData->certificates, modern, &certs)) return false;
    // Only the first signer decides about the catalog.
    const auto& signer = *static_cast<const SignerInfo*>(signedData->signerInfos.elements);
    SignerOutputs outputs;
    outputs.issuer = *d.texts[2];
    outputs.issuerCapacity = CatalogTextChars;
    outputs.subject = *d.texts[3];
    outputs.subjectCapacity = CatalogTextChars;
    outputs.signingTime = d.signingTime;
    // The signature covers the content without its outer tag and length, which contentsOf strips.
    // It gives a null pointer when that header does not parse.
    DerBlob signedContent = contentsOf(signedData->content.content);
    if (!signedContent.pb) return false;
    // verifySignerTrust compares the signer's messageDigest attribute with signedContent;
    // fileDigest is hashed only for a signer without authenticated attributes.
    bool trusted = modern ? verifySignerTrustModern(store, certs, signer, fileDigest, signedContent, outputs) ==
                                KDR_SIGN_REASON_NONE
                          : verifySignerTrust(store, certs, signer, fileDigest, signedContent, outputs);
    if (!trusted) return false;
    // Read only after the trust check succeeded. The result is not looked at, so a catalog without
    // these texts is still valid.
    readOpusInfo(signer, *d.texts[0], CatalogTextChars, *d.texts[1], CatalogTextChars);
    return true;
}

// The record's state under those rules, verifying it first when no thread did yet.
uint32_t catalogState(CertStore& store, const DerBlob& fileDigest, CatalogRecord& record, bool modern) {
    RecordDetails d = detailsOf(record, modern);
    std::atomic_ref<uint32_t> state(*d.state);
    // Pairs with the release store below: a thread that sees a verdict also sees the finished
    // texts and time, and may read them without the lock.
    uint32_t seen = state.load(std::memory_order_acquire);
    if (seen != CatalogUnverified) return seen;
    CatalogLock lock(store);
    // Another thread may have finished this catalog while this one waited. The lock already orders
    // the accesses, so a relaxed load is enough.
    seen = state.load(std::memory_order_relaxed);
    if (seen != CatalogUnverified) return seen;
    // Checking a chain takes the store's cache lock inside the catalog lock, so code holding the
    // cache lock must not ask for this one.
    bool valid = verifyCatalogFile(store, fileDigest, record, modern);
    // A failed catalog's partial details must never reach a caller.
    if (!valid) clearRecordDetails(d);
    // An unreadable file or a failed allocation also counts as invalid, and the verdict is kept
    // for the life of the record.
    seen = valid ? CatalogValid : CatalogInvalid;
    state.store(seen, std::memory_order_release);
    return seen;
}

// Builds the index once per store; threads arriving meanwhile wait on the lock and then find the
// flag set.
void ensureIndex(CertStore& store) {
    std::atomic_ref<bool> built(store.catalogIndexBuilt);
    if (built.load(std::memory_order_acquire)) return;
    CatalogLock lock(store);
    if (built.load(std::memory_order_relaxed)) return;
    wchar_t folder[300];
    // Without a folder the index stays empty and unsorted, yet is still marked built, so lookups
    // find nothing and do not try again.
    if (systemCatalogFolder(folder, 300)) buildCatalogIndex(&store.catalogIndex, folder);
    built.store(true, std::memory_order_release);
}

// The first entry not below (kind 0, digest).
uint32_t lowerBound(const CatalogIndex& index, const uint8_t* digest) {
    CatalogMember key{};
    memcpy(key.digest, digest, CatalogDigestBytes);
    key.kind = DigestSha1;
    uint32_t low = 0, high = index.entryCount;
    // Entries before low are below the key, those from high on are not. With 5 entries and the
    // first match at 3: middle 2 gives low 3, middle 4 gives high 4, middle 3 gives high 3, and 3
    // is returned. When all are below, the result is entryCount.
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (compareMembers(&index.entries[middle], &key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The kind must match too, because a longer digest of another kind is stored as its first 20
// bytes.
bool sameSha1(const CatalogMember& entry, const uint8_t* digest) {
    return entry.kind == DigestSha1 && memcmp(entry.digest, digest, CatalogDigestBytes) == 0;
}

// The latest valid catalog among those offered, a tie going to the one offered later.
struct LatestCatalog {
    CatalogRecord* chosen = nullptr;
    uint64_t chosenTime = 0;
    bool chosenTimeKnown = false;
    // Set by an offer of any state, which lets the modern lookup tell a catalog that failed
    // verification from a file that no catalog lists.
    bool listed = false;

    void offer(CatalogRecord& record, uint32_t state) {
        listed = true;
        // A catalog can list the same digest more than once, and competing with itself would only
        // cost file time reads.
        if (&record == chosen || state != CatalogValid) return;
        if (!chosen) {
            chosen = &record;
            return;
        }
        // File times are read only when two catalogs compete, which a plain lookup never pays for.
        if (!chosenTimeKnown) chosenTime = catalogFileTime(chosen->path), chosenTimeKnown = true;
        uint64_t time = catalogFileTime(record.path);
        // If the chosen catalog has time 100, one with 90 is passed over and another with 100
        // replaces it.
        if (time >= chosenTime) chosen = &record, chosenTime = time;
    }
};

// Offers the catalogs that list the SHA-1 `digest`, with their state as stateOf gives it (it may
// verify them).
template <class StateOf>
void offerListing(const CatalogIndex& index, const uint8_t* digest, StateOf stateOf, LatestCatalog& latest) {
    // Walks the run of equal digests from its first entry. The bound is tested before the entry is
    // read, as lowerBound may return entryCount.
    for (uint32_t k = lowerBound(index, digest); k < index.entryCount && sameSha1(index.entries[k], digest); ++k) {
        uint32_t c = index.entries[k].catalog();
        if (c >= index.recordCount) continue;
        // The walk goes on after a valid catalog, since a later one may be newer; this can verify
        // several catalogs on the first lookup of a digest.
        latest.offer(index.records[c], stateOf(index.records[c]));
    }
}

// Needs a record whose verdict was already seen as valid, since the details are read without the
// lock. Outputs that are null or have no capacity are skipped.
void copyRecordDetails(CatalogRecord& record, bool modern, containers::SignedContainer& context) {
    RecordDetails d = detailsOf(record, modern);
    wchar_t* buffers[] = {context.programName, context.moreInfo, context.issuer, context.subject};
    uint32_t capacities[] = {context.programNameCapacity, context.moreInfoCapacity, context.issuerCapacity,
                             context.subjectCapacity};
    for (int k = 0; k < 4; ++k)
        if (buffers[k] && capacities[k] && *d.texts[k])
            copyText(buffers[k], capacities[k], *d.texts[k], static_cast<uint32_t>(wcslen(*d.texts[k])));
    if (context.signingTime) *context.signingTime = *d.signingTime;
}

// --- the modern rules ---

uint32_t lowerBoundWide(const CatalogIndex& index, const uint8_t* digest) {
    // The same bisection as lowerBound, but on the digest alone, so it lands on the first of the
    // catalogs that share it.
    uint32_t low = 0, high = index.wideCount;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (memcmp(index.wideEntries[middle].digest, digest, CatalogWideDigestBytes) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The catalog lookup of a modern call: the SHA-1 members, then the SHA-256 ones (hashed only when the
// index holds some), each catalog checked under the modern rules.
int verifyByCatalogModern(containers::SignedContainer& context, ModernCall& call) {
    call.catalogSeen = true;
    // The reason that stands if the file cannot be hashed; it is replaced once the index can be
    // consulted.
    call.catalogReason = KDR_SIGN_REASON_MALFORMED;
    struct Phase {
        ModernCall& call;
        // Clears the flag on every way out of the function, including the early returns.
        ~Phase() { call.inCatalog = false; }
    } phase{call};
    call.inCatalog = true;
    uint8_t sha1[64], sha256[64];
    if (modernFileDigest(context, DigestSha1, sha1, sizeof sha1) != CatalogDigestBytes) return 0;
    CertStore& store = *context.store;
    ensureIndex(store);
    const CatalogIndex& index = store.catalogIndex;
    call.catalogReason = KDR_SIGN_REASON_CATALOG_NOT_FOUND;
    if (index.recordCount == 0 || !index.sorted) return 0;
    // Shared by both searches, so a catalog found by SHA-256 competes on file time with those
    // found by SHA-1.
    LatestCatalog latest;
    const DerBlob sha1Blob{CatalogDigestBytes, sha1};
    offerListing(index, sha1, [&](CatalogRecord& record) { return catalogState(store, sha1Blob, record, true); },
                 latest);
    // A failed SHA-256 hash only skips this search; what the SHA-1 search found still counts.
    if (index.wideCount && modernFileDigest(context, DigestSha256, sha256, sizeof sha256) == CatalogWideDigestBytes) {
        const DerBlob sha256Blob{CatalogWideDigestBytes, sha256};
        for (uint32_t k = lowerBoundWide(index, sha256);
             k < index.wideCount && memcmp(index.wideEntries[k].digest, sha256, CatalogWideDigestBytes) == 0; ++k) {
            uint32_t c = index.wideEntries[k].catalog;
            if (c >= index.recordCount) continue;
            latest.offer(index.records[c], catalogState(store, sha256Blob, index.records[c], true));
        }
    }
    if (!latest.chosen) {
        call.catalogReason = latest.listed ? KDR_SIGN_REASON_CATALOG_SIGNATURE : KDR_SIGN_REASON_CATALOG_NOT_FOUND;
        return 0;
    }
    copyRecordDetails(*latest.chosen, true, context);
    call.catalogReason = KDR_SIGN_REASON_NONE;
    context.catalogOutcome = 1;
    if (context.status) *context.status = 2;
    return 1;
}

}  // namespace

bool indexCatalogBytes(CatalogIndex* index, const wchar_t* path, const uint8_t* bytes, uint32_t length) {
    if (index->recordCount >= MaxCatalogRecords) return false;
    DerPtr<SignedData> signedData = parseCatalogSignedData(bytes, length);
    if (!signedData) return false;
    DerPtr<Ctl> ctl = decodeCatalogCtl(*signedData, nullptr);
    if (!ctl) return false;
    // The new record will take the number recordCount has now, so members can name it before it
    // exists. The other two counts are kept for the rollback below.
    const uint32_t catalog = index->recordCount, first = index->entryCount, firstWide = index->wideCount;
    auto* entries = static_cast<const CtlEntry*>(ctl->entries.elements);
    bool full = false;
    // Goes from the last entry to the first: a count of 3 visits 2, 1, 0, and a count of 0 ends at
    // once.
    for (uint32_t e = ctl->entries.count; entries && !full && e-- > 0;) {
        auto* attributes = static_cast<const Attribute*>(entries[e].attributes.elements);
        for (uint32_t a = 0; attributes && a < entries[e].attributes.count; ++a) {
            const Attribute& attribute = attributes[a];
            // Only an attribute with exactly one value and the indirect data type carries a member
            // digest.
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
            // Grown memory is not initialised. Zeroing it gives a digest shorter than 20 bytes a
            // defined tail, which the comparisons read.
            member = CatalogMember{};
            uint32_t n = indirect->digest.cb < CatalogDigestBytes ? indirect->digest.cb : CatalogDigestBytes;
            if (n) memcpy(member.digest, indirect->digest.pb, n);
            uint32_t kind = digestKindFromOid(indirect->digestAlgorithm.oid);
            member.kind = static_cast<uint8_t>(kind);
            // Catalog 0x012345 is split into low 0x2345 and high 0x01, which catalog() joins
            // again. The limit on recordCount above keeps the number within 24 bits.
            member.catalogLow = static_cast<uint16_t>(catalog);
            member.catalogHigh = static_cast<uint8_t>(catalog >> 16);
            // The test keeps other kinds from writing past the four flags.
            if (kind < 4) index->kindPresent[kind] = 1;
            ++index->entryCount;
            // A SHA-256 member stays an entry of an unsupported kind, as the default rules see it, and
            // is also kept whole for the modern rules.
            if (digestKindFromOidModern(indirect->digestAlgorithm.oid) == DigestSha256 &&
                indirect->digest.cb == CatalogWideDigestBytes && indirect->digest.pb &&
                index->wideCount < MaxCatalogEntries && growFor(index->wideEntries, index->wideCount, CatalogEntryGrowth)) {
                CatalogWideMember& wide = index->wideEntries[index->wideCount++];
                memcpy(wide.digest, indirect->digest.pb, CatalogWideDigestBytes);
                wide.catalog = catalog;
            }
        }
    }
    // Without members nothing needs undoing, as a wide member is added only after an ordinary one.
    if (index->entryCount == first) return false;
    wchar_t* copy = copyPath(path);
    if (!copy || !growFor(index->records, index->recordCount, CatalogRecordGrowth)) {
        free(copy);
        index->entryCount = first;  // members of a catalog without a record would name the wrong one
        index->wideCount = firstWide;
        return false;
    }
    CatalogRecord& record = index->records[index->recordCount++];
    // Zeroed fields mean unverified under both rules and texts not yet allocated, which
    // catalogState and allocateRecordTexts depend on.
    record = CatalogRecord{};
    record.path = copy;
    record.firstEntry = first;
    record.lastEntry = index->entryCount - 1;
    return true;
}

// Moves entries but not records, so catalog numbers stay good, while firstEntry and lastEntry
// describe the order before sorting. Members added later need another sort before any search. The
// count tests also keep a null array from reaching qsort.
void sortCatalogIndex(CatalogIndex* index) {
    if (index->entryCount > 1) qsort(index->entries, index->entryCount, sizeof(CatalogMember), compareMembers);
    if (index->wideCount > 1)
        qsort(index->wideEntries, index->wideCount, sizeof(CatalogWideMember), compareWideMembers);
    index->sorted = true;
}

bool systemCatalogFolder(wchar_t* buffer, uint32_t capacity) {
    static const wchar_t tail[] = L"\\System32\\CatRoot";
    uint32_t length = dep_osGetSystemDir(buffer, 0, capacity);
    // A length equal to the capacity leaves no room for the terminator, and passing this test
    // keeps the subtraction below from wrapping.
    if (length == 0 || length >= capacity) return false;
    if (buffer[length - 1] == L'\\') --length;
    // The tail's size includes its terminator: "C:\Windows" takes 10 characters and the tail 18,
    // so a capacity of 28 is just enough.
    if (capacity - length < sizeof(tail) / sizeof(wchar_t)) return false;
    memcpy(buffer + length, tail, sizeof(tail));
    return true;
}

void buildCatalogIndex(CatalogIndex* index, const wchar_t* folder) {
    g_indexBuilds.fetch_add(1, std::memory_order_relaxed);
    std::wstring base(folder);
    KdrFindData found;
    kdr::own::UniqueOsFind outer;
    if (dep_fsFindFirst((base + L"\\{*}").c_str(), outer.put(), &found) == 0) {
        do {
            // The outer loop keeps only items with this attribute bit, and the inner loop drops
            // them: folders are wanted here, files there.
            if (!(found.attributes & 0x10)) continue;
            std::wstring sub = base + L"\\" + found.name;
            KdrFindData cat;
            kdr::own::UniqueOsFind inner;
            if (dep_fsFindFirst((sub + L"\\*.cat").c_str(), inner.put(), &cat) != 0) continue;
            do {
                if (cat.attributes & 0x10) continue;
                std::wstring path = sub + L"\\" + cat.name;
                // Lives for one pass, so one catalog's bytes are freed before the next is read.
                // Indexing copies the digests and the path, so nothing points into them
                // afterwards.
                CatalogBytes bytes;
                if (readCatalogFile(path.c_str(), &bytes)) indexCatalogBytes(index, path.c_str(), bytes.bytes, bytes.length);
            } while (dep_fsFindNext(inner.get(), &cat) == 0);
        } while (dep_fsFindNext(outer.get(), &found) == 0);
    }
    sortCatalogIndex(index);
}

uint32_t catalogIndexBuildCount() { return g_indexBuilds.load(std::memory_order_relaxed); }

// Returns 1 only when a valid catalog lists the file; otherwise 0, with the caller's texts, time
// and status left as they were.
int verifyByCatalog(containers::SignedContainer& context) {
    if (!context.store || context.state != containers::ContextReady) return 0;
    // A context with a modern call takes its own path, with its own digests, cached verdicts and
    // failure reason.
    if (ModernCall* call = modernCallOf(context)) return verifyByCatalogModern(context, *call);
    if (!computeFileDigest(context, kSha1Oid) || context.digestLength != CatalogDigestBytes || !context.digest)
        return 0;
    CertStore& store = *context.store;
    ensureIndex(store);
    const CatalogIndex& index = store.catalogIndex;
    if (index.entryCount == 0 || index.recordCount == 0 || !index.sorted) return 0;

    // Refers to the context's own digest bytes, which must stay unchanged until the listing has
    // been walked.
    const DerBlob fileDigest{context.digestLength, context.digest};
    LatestCatalog latest;
    offerListing(index, context.digest, [&](CatalogRecord& record) { return catalogState(store, fileDigest, record, false); },
                 latest);
    if (!latest.chosen) return 0;
    copyRecordDetails(*latest.chosen, false, context);
    context.catalogOutcome = 1;
    if (context.status) *context.status = 2;
    return 1;
}

// No length comes with sha1, so it must point to at least 20 bytes.
uint32_t catalogForDigest(CertStore* store, const uint8_t* sha1, wchar_t* path, uint32_t capacity) {
    if (!store || !sha1 || !path || !capacity) return 87;
    // Emptied first, so that results 2 and 122 leave an empty path.
    path[0] = 0;
    // Never builds the index: before the first catalog lookup on this store the answer is 2. The
    // acquire load pairs with the release in ensureIndex.
    if (!std::atomic_ref<bool>(store->catalogIndexBuilt).load(std::memory_order_acquire)) return 2;
    const CatalogIndex& index = store->catalogIndex;
    if (!index.sorted || index.entryCount == 0) return 2;
    LatestCatalog latest;
    // Valid under either rules: a modern call caches its verdict apart.
    offerListing(index, sha1, [](CatalogRecord& record) {
        // Only loads cached states. An unverified catalog is passed over like an invalid one, so
        // the answer can change after a later lookup verifies it.
        if (std::atomic_ref<uint32_t>(record.state).load(std::memory_order_acquire) == CatalogValid) return CatalogValid;
        return static_cast<CatalogState>(std::atomic_ref<uint32_t>(record.modern.state).load(std::memory_order_acquire));
    }, latest);
    if (!latest.chosen) return 2;
    size_t length = wcslen(latest.chosen->path);
    // The terminator needs room as well: a path of 40 characters takes a capacity of 41.
    if (length >= capacity) return 122;
    memcpy(path, latest.chosen->path, (length + 1) * sizeof(wchar_t));
    return 0;
}

}  // namespace kdr::auth

extern "C" KDRBS_API uint32_t KDR_CALL GetFileSignCatalog(void* store, const uint8_t* sha1, wchar_t* path,
                                                         uint32_t capacity) {
    // The handle is cast without a check, so it must be null or point to a CertStore.
    return kdr::auth::catalogForDigest(static_cast<kdr::auth::CertStore*>(store), sha1, path, capacity);
}
