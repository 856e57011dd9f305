// The index of the member digests of the system's catalog files, held in the certificate store and
// built on the first catalog lookup: fixed-size member entries sorted once and searched by bisection,
// and one record per catalog with its verification outcome and details cached for the store's life.
#pragma once

#include <stdint.h>

#include "kdrCmnOS.h"

namespace kdr::containers {
class SignedContainer;
}

namespace kdr::auth {

class CertStore;

enum CatalogState : uint32_t { CatalogUnverified = 0, CatalogValid = 1, CatalogInvalid = 2 };

constexpr uint32_t CatalogDigestBytes = 20;
constexpr uint32_t CatalogTextChars = 256;
constexpr uint32_t CatalogPathChars = 32767;
constexpr uint32_t CatalogRecordGrowth = 128;
constexpr uint32_t CatalogEntryGrowth = 1024;
// A member entry names its catalog with 24 bits.
constexpr uint32_t MaxCatalogRecords = 0x1000000;
// Bounds the index's memory (24 bytes an entry, 96 MiB at most) whatever the catalogs claim.
constexpr uint32_t MaxCatalogEntries = 0x400000;

struct CatalogMember {
    uint8_t digest[CatalogDigestBytes];  // only the first min(digest length, 20) bytes are written
    uint16_t catalogLow;
    uint8_t catalogHigh;
    uint8_t kind;  // DigestKind
    uint32_t catalog() const { return catalogLow | (uint32_t(catalogHigh) << 16); }
};
static_assert(sizeof(CatalogMember) == 24);

// A SHA-256 member (catalogs of the newer format), indexed beside the SHA-1 ones and searched by the
// file's SHA-256 under the modern rules; the whole digest is kept, never a prefix.
constexpr uint32_t CatalogWideDigestBytes = 32;
struct CatalogWideMember {
    uint8_t digest[CatalogWideDigestBytes];
    uint32_t catalog;
};

// A catalog's verdict and details under the modern rules, cached apart from the default rules' ones.
struct CatalogModernDetails {
    uint32_t state;  // CatalogState
    wchar_t* programName;  // CatalogTextChars each, allocated on first verification
    wchar_t* moreInfo;
    wchar_t* issuer;
    wchar_t* subject;
    KdrCalendarTime signingTime;
};

struct CatalogRecord {
    wchar_t* path;  // owned
    uint32_t firstEntry;
    uint32_t lastEntry;
    uint32_t state;  // CatalogState; read without the catalog lock once it is not 0
    wchar_t* programName;  // the four texts: CatalogTextChars each, allocated on first verification
    wchar_t* moreInfo;
    wchar_t* issuer;
    wchar_t* subject;
    KdrCalendarTime signingTime;
    CatalogModernDetails modern;
};

struct CatalogIndex {
    CatalogRecord* records = nullptr;  // grown CatalogRecordGrowth at a time
    CatalogMember* entries = nullptr;  // grown CatalogEntryGrowth at a time
    uint8_t kindPresent[4] = {};
    uint32_t entryCount = 0;
    uint32_t recordCount = 0;
    bool sorted = false;
    // Kept for the layout; lookups keep their cursor locally, as one index serves many threads.
    uint32_t cursor = 0;
    CatalogWideMember* wideEntries = nullptr;  // SHA-256 members, grown CatalogEntryGrowth at a time
    uint32_t wideCount = 0;
};

void releaseCatalogIndex(CatalogIndex* index);

// Indexes the catalogs of `folder` ("{*}" folders of "*.cat" files) into an empty index; unreadable
// or malformed catalogs are skipped. Counted by catalogIndexBuildCount.
void buildCatalogIndex(CatalogIndex* index, const wchar_t* folder);

// Adds one catalog file (its bytes already read) to the index; false when it lists no member.
bool indexCatalogBytes(CatalogIndex* index, const wchar_t* path, const uint8_t* bytes, uint32_t length);

// Sorts the member entries by kind, then digest bytes, and the SHA-256 members by digest.
void sortCatalogIndex(CatalogIndex* index);

// The system's catalog folder: the Windows folder, then "System32\CatRoot".
bool systemCatalogFolder(wchar_t* buffer, uint32_t capacity);

// The path of the latest catalog already found valid that lists the SHA-1: 0, 2 none, 87, 122.
uint32_t catalogForDigest(CertStore* store, const uint8_t* sha1, wchar_t* path, uint32_t capacity);

// Indexes built in this process (read by the tests and the benchmark).
uint32_t catalogIndexBuildCount();

}  // namespace kdr::auth
