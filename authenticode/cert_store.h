// The caller's certificate store (trusted roots, intermediates, disallowed certificates), the caches
// that spare repeated certificate signature checks, and the trust decision for one signer.
#pragma once

#include <stdint.h>

#include "authenticode/catalog.h"
#include "authenticode/digest.h"
#include "authenticode/pkcs7.h"
#include "kdrCmnOS.h"

namespace kdr::auth {

enum : uint32_t { ListTrustedRoots = 0, ListIntermediates = 1, ListDisallowed = 2 };

// Source kinds of a chain element or a relation member.
enum : uint32_t { SourceMessage = 0, SourceRoots = 1, SourceIntermediates = 2, SourceCache = 3, SourceNone = 4 };

constexpr uint32_t CertCacheSlots = 102;
constexpr uint32_t RelationSlots = 50;
constexpr uint32_t MaxChainLength = 20;
// Certificate signatures that may fail while one chain is built; a message full of look-alike
// issuers would otherwise cost one RSA operation per certificate and chain position.
constexpr uint32_t MaxFailedLinkChecks = 64;

struct CertList {
    CertInfo** certs = nullptr;  // one decoded block per certificate (a free cache slot holds null)
    uint32_t count = 0;
    CertEnvelope* envelopes = nullptr;  // point into `source` (or, in the cache, into owned copies)
    uint8_t* typeOctets = nullptr;
    const uint8_t* source = nullptr;
    void* reserved = nullptr;  // the cache keeps its owned certificate copies here

    CertList() = default;
    CertList(const CertList&) = delete;
    CertList& operator=(const CertList&) = delete;
    CertList(CertList&& other) noexcept { *this = static_cast<CertList&&>(other); }
    CertList& operator=(CertList&& other) noexcept;
    ~CertList() { clear(); }
    void clear();
};

struct Relation {
    uint16_t subjectKind, issuerKind, subjectIndex, issuerIndex;
    uint32_t hits;
};

class CertStore {
public:
    CertStore() = default;
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;
    virtual ~CertStore();

    CertList roots;
    CertList intermediates;
    CertList disallowed;
    CertList cache;
    uint32_t cacheCapacity = CertCacheSlots;
    Relation relations[RelationSlots] = {};
    uint16_t relationCount = 0;
    void* cacheLock = nullptr;
    CatalogIndex catalogIndex;
    void* catalogLock = nullptr;
    bool catalogIndexBuilt = false;

    const CertList& list(uint32_t kind) const;
};

// What the trust check reports about the signer; every member may be absent (capacity 0).
struct SignerOutputs {
    wchar_t* issuer = nullptr;
    uint32_t issuerCapacity = 0;
    wchar_t* subject = nullptr;
    uint32_t subjectCapacity = 0;
    KdrCalendarTime* signingTime = nullptr;
    wchar_t* programName = nullptr;
    uint32_t programNameCapacity = 0;
    wchar_t* moreInfo = nullptr;
    uint32_t moreInfoCapacity = 0;
};

struct CertSource {
    uint32_t size;
    const uint8_t* address;
};

// Builds a store from the stored-certificates blob: 0, 13 a list failed (the store still comes back),
// 8 without memory (no store), 160 without output.
uint32_t createCertStore(CertStore** out, const uint8_t* blob, uint32_t length);

// Parses the entries of one list kind of the blob into `list`; false empties it.
bool parseStoredList(const uint8_t* blob, uint32_t length, uint32_t kind, CertList* list);

// The message's certificates; false when any of them does not decode.
bool decodeCertList(uint32_t count, const CertSource* certs, CertList* list);

// `signedContent` is the bytes the messageDigest attribute covers; `dataToCheck` what is digested
// when the signer has no authenticated attributes. Returns the index of the signer's certificate in
// `certs`, or -1.
int verifySignerSignature(const CertList& certs, const SignerInfo& signer, const DerBlob& signedContent,
                          const DerBlob& dataToCheck);

int verifySignerTrust(CertStore& store, const CertList& certs, const SignerInfo& signer, const DerBlob& dataToCheck,
                      const DerBlob& signedContent, const SignerOutputs& outputs);

int readSignerDetails(const CertList& certs, const SignerInfo& signer, const SignerOutputs& outputs);

// The contents octets of a whole DER element (its header removed); empty when it does not read.
DerBlob contentsOf(const DerBlob& element);

}  // namespace kdr::auth
