// The second verification path: the system's trust provider (WinTrust) and the signer details read
// through Crypt32. Both libraries are loaded on first use, once per process until the last detach.
#pragma once

#include "frame/win.h"

#include <stdint.h>

namespace kdr::auth::trust {

// Flags of both entries.
constexpr uint32_t kCheckEmbedded = 0x01;
constexpr uint32_t kCheckCatalog = 0x02;

// Status values written to the caller.
constexpr uint32_t kStatusEmbedded = 1;
constexpr uint32_t kStatusCatalog = 2;

// Result codes beside the system's own.
constexpr uint32_t kNoSignature = 0x800B0100;      // TRUST_E_NOSIGNATURE
constexpr uint32_t kNoCatalogAdmin = 0x800B0001;   // TRUST_E_PROVIDER_UNKNOWN
constexpr uint32_t kTrustUnavailable = ERROR_NOT_SUPPORTED;

// Library states: not tried, loaded, failed (never retried until the last detach).
enum class LibraryState : int { notTried = 0, loaded = 1, failed = -1 };
enum class TrustLibrary : int { winTrust = 0, crypt32 = 1 };

// The signer details that GetFileSignatureDetails fills; a null buffer or a zero capacity is not
// asked for.
struct DetailBuffers {
    wchar_t* programName;
    uint32_t programCapacity;
    wchar_t* moreInfo;
    uint32_t moreInfoCapacity;
    wchar_t* issuer;
    uint32_t issuerCapacity;
    wchar_t* subject;
    uint32_t subjectCapacity;
    SYSTEMTIME* signingTime;
};

uint32_t signatureStatus(const wchar_t* path, uint32_t flags, uint32_t* status, wchar_t* catalogPath,
                         uint32_t catalogCapacity, HANDLE file);

uint32_t signatureDetails(const wchar_t* path, uint32_t flags, uint32_t* status, const DetailBuffers& out,
                          HANDLE file);

// Frees both libraries and clears their tables; the next call loads them again. The caller (the
// last detach) guarantees that no call is running.
void releaseLibraries();

LibraryState libraryState(TrustLibrary which);

// Whether the Crypt32 preparation of the first load has run in this process.
bool preparationDone();

// Test seams. The loader receives the full path of the library to load; null restores LoadLibraryW.
// The version override makes the certificate-table check believe the system is older than Vista
// (1), not older (0), or asks the system (-1).
using LibraryLoader = HMODULE (*)(const wchar_t* path);
void setLibraryLoaderForTests(LibraryLoader loader);
void setOlderThanVistaForTests(int older);

// The certificate-table check, in two steps over bytes of the file. The security directory of the
// headers (the first headerBytes of a file of fileSize bytes): false when there is none, or when it
// does not lie within the file.
bool securityDirectory(const uint8_t* headers, uint64_t headerBytes, uint64_t fileSize, uint64_t* offset,
                       uint32_t* size);
// True when an entry of the certificate table does not advance the walk.
bool certificateEntriesStall(const uint8_t* table, uint32_t size);

}  // namespace kdr::auth::trust
