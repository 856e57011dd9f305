// The signature context of one GetFileSignDetails call, which is at the same time the container of
// the file being checked: the container classes know where each kind of file keeps its Authenticode
// signature and which bytes its digest covers; the verifier fills in the request and drives the two
// virtual operations.
#pragma once

#include <stdint.h>

#include <memory>

#include "authenticode/digest.h"
#include "containers/block_cache.h"
#include "containers/byte_source.h"
#include "kdros/time.h"

namespace kdr::auth {
class CertStore;
}

namespace kdr::containers {

enum ContainerKind : uint32_t { KindPe = 0, KindCab = 1, KindMsi = 2, KindFlat = 3 };

enum ContextState : uint32_t { ContextReady = 0, ContextNotSetUp = 2 };

// Request flags of GetFileSignDetails.
enum : uint32_t {
    FlagVerifyEmbedded = 0x01,
    FlagCatalog = 0x02,
    FlagCallerSha1 = 0x10,
    FlagReturnSha1 = 0x20,
};

// One per checked file: kept on the shelves.
class SignedContainer : public ShelvedObject {
public:
    SignedContainer() = default;
    SignedContainer(const SignedContainer&) = delete;
    SignedContainer& operator=(const SignedContainer&) = delete;

    // Non-zero when the file's signature verifies (embedded blob or catalog).
    virtual int checkSignature() = 0;
    // 1 when the whole signed content was fed to `digestObject`.
    virtual int hashContent() = 0;
    virtual ~SignedContainer();

    // Feeds bytes [offset, offset + length) of the file to `digestObject`: through the mapped
    // windows when the file has them, else through a 128 KiB buffer. 0 on any failure.
    int hashRange(uint64_t offset, uint64_t length);
    // Where the rules read the file: `input` when set, else a source over `file`.
    ByteSource* source();

    // Forgets the computed file digest (its kind becomes unsupported).
    void discardDigest();

    // The request and the results of one call, in the order the verifier relies on.
    kdr::auth::CertStore* store = nullptr;
    CGenericFile* file = nullptr;
    uint32_t fileSize = 0;
    uint32_t state = ContextNotSetUp;
    uint32_t digestLength = 0;
    uint8_t* digest = nullptr;  // owned (new[]) unless it is digestStore; absent until a digest was computed
    uint32_t digestKind = kdr::auth::DigestUnsupported;
    kdr::auth::DigestPtr digestObject;  // the digest hashContent feeds
    wchar_t* programName = nullptr;
    uint32_t programNameCapacity = 0;
    wchar_t* moreInfo = nullptr;
    uint32_t moreInfoCapacity = 0;
    wchar_t* issuer = nullptr;
    uint32_t issuerCapacity = 0;
    wchar_t* subject = nullptr;
    uint32_t subjectCapacity = 0;
    KdrCalendarTime* signingTime = nullptr;
    uint32_t catalogOutcome = 0;
    uint32_t flags = 0;
    uint32_t* status = nullptr;
    uint8_t* digestBuffer = nullptr;
    uint32_t* digestBufferSize = nullptr;
    bool* digestReturned = nullptr;
    ByteSource* input = nullptr;
    // Where a computed digest (at most 64 bytes) is kept, sparing a heap block per file.
    uint8_t digestStore[64] = {};

    // Drops `digest` unless it is digestStore.
    void releaseDigest();

private:
    std::unique_ptr<ByteSource> fileSource_;
    CGenericFile* sourceFile_ = nullptr;
};

// The kind of `file` from its first bytes. false only when the file is absent or its first 8 bytes
// cannot be read; a file of 7 bytes or fewer, or an "MZ" file whose PE header fails the test, gives
// kind 3 and `resultWhenUnrecognised`.
bool detectContainerKind(CGenericFile* file, bool resultWhenUnrecognised, uint32_t* kind);
// The same over any source (false only when its first 8 bytes cannot be read).
bool detectKind(ByteSource& source, bool resultWhenUnrecognised, uint32_t* kind);

// A new container of `kind` (0 to 3), null without memory or for another kind. Its state is 2.
SignedContainer* createContainer(uint32_t kind);

}  // namespace kdr::containers

namespace kdr::auth {

// Offered to the containers by the signature-details verifier.
// 1 when the PKCS#7 blob verifies for the context's file (or, without flags 0x01/0x02, its details
// were read), else 0.
int verifyEmbeddedSignature(kdr::containers::SignedContainer& context, const uint8_t* blob, uint32_t size);
// 1 when the file is listed in a valid system catalog, else 0; hashes through hashContent itself.
int verifyByCatalog(kdr::containers::SignedContainer& context);
// True when the bytes of a certificate-table entry are one PKCS#7 signed-data element followed by at
// most 7 zero bytes of padding. The table lies outside every digest, so bytes of any other shape
// would ride unsigned in a signed file.
bool isSignatureEntry(const uint8_t* blob, uint32_t size);

}  // namespace kdr::auth
