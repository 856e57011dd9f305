// Message digests chosen by algorithm identifier, and the RSA PKCS#1 v1.5 signature check.
//
// The hash functions and the RSA public operation live in kdrCmnIS; these objects only drive them.
// A new digest kind is one traits struct and one row of the identifier table: callers only see
// DigestAlgorithm and the factories.
#pragma once

#include <stdint.h>

#include <memory>

#include "authenticode/pkcs7.h"
#include "containers/block_cache.h"

namespace kdr::auth {

// Kinds 0 to 3 are those of the library's classic rules, under which the SHA-2 family is unsupported;
// the SHA-2 kinds exist only for callers that asked for the modern rules.
enum DigestKind : uint32_t {
    DigestSha1 = 0,
    DigestMd5 = 1,
    DigestMd2 = 2,
    DigestUnsupported = 3,
    DigestSha256 = 4,
    DigestSha384 = 5,
    DigestSha512 = 6,
};

enum DigestState : uint32_t { DigestInitialized = 0, DigestUpdated = 1, DigestFinished = 2, DigestCreated = 3 };

// Objects made and deleted once or more per checked file: kept on the shelves.
class DigestAlgorithm : public containers::ShelvedObject {
public:
    virtual uint32_t init() = 0;
    virtual int update(const void* data, uint32_t length) = 0;
    // 1 when `bytes` is the digest, or (allowDigestInfo) the kind's DigestInfo encoding of it.
    virtual int verify(const uint8_t* bytes, uint32_t length, int allowDigestInfo) = 0;
    virtual int finish() = 0;
    virtual int result(const uint8_t** digest, uint32_t* length) = 0;
    // Declared after the five operations so that their slots keep their order; lets the owner below
    // release any kind through the interface.
    virtual ~DigestAlgorithm() = default;

    uint32_t state() const { return state_; }

protected:
    uint32_t state_ = DigestCreated;
};

using DigestPtr = std::unique_ptr<DigestAlgorithm>;

// The classic rules' kind of a digest or digest-with-RSA identifier (SHA-2 identifiers give 3).
uint32_t digestKindFromOid(const char* text);
// The same under the modern rules: the SHA-2 digests and their ...WithRSAEncryption identifiers too.
uint32_t digestKindFromOidModern(const char* text);
DigestPtr createDigest(uint32_t kind);
DigestPtr createDigestForOid(const char* text);

// Which identifier table chooses the digests of a verification.
enum class DigestRules : uint32_t { Classic, Modern };
DigestPtr createDigestForOid(const char* text, DigestRules rules);

// Under the modern rules: whether a signer's digest-encryption identifier names an RSA signature that
// fits its digest kind (rsaEncryption, or the ...WithRSAEncryption identifier of that digest).
bool rsaSignatureFits(const char* encryptionOid, uint32_t digestKind);
// Whether a certificate's key is an RSA key, the only kind verifyRsaSignature checks.
bool isRsaKey(const PublicKeyInfo& key);

// Counts the RSA public operations made by verifyRsaSignature (process-wide; read by the tests and
// the benchmark to see which checks a verification really made).
uint32_t rsaOperationCount();

// 1 when `signature` (most significant byte first) is a valid PKCS#1 v1.5 signature of the finished
// digest under the RSA key of `publicKey`.
int verifyRsaSignature(DigestAlgorithm* digest, const DerBlob* signature, const PublicKeyInfo* publicKey);

}  // namespace kdr::auth
