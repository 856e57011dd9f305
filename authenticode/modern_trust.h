// The modern rules of the signer trust check, beside the classic verifySignerTrust: SHA-2 digests and
// sha*WithRSAEncryption signatures, RFC 3161 time stamps as well as the old counter-signature, nested
// signatures, and a reason for every refusal (kdrbs/sign_reason.h).
#pragma once

#include <stdint.h>

#include "authenticode/cert_store.h"
#include "kdrbs/sign_reason.h"

namespace kdr::auth {

namespace oid {
inline constexpr char nestedSignature[] = "1.3.6.1.4.1.311.2.4.1";
}  // namespace oid

// Nested signatures read from one signer, and signatures visited per blob in all (the outer included);
// depth 0 is the outer signature, so at most two levels of nesting are followed.
constexpr uint32_t MaxNestedPerSigner = 8;
constexpr uint32_t MaxSignaturesPerBlob = 16;
constexpr uint32_t MaxSignatureDepth = 3;

// KDR_SIGN_REASON_UNSUPPORTED when the signer's digest or signature algorithm has no check under the
// modern rules, or when certificates of the signer's issuer and serial number exist but none has an
// RSA key; else KDR_SIGN_REASON_NONE.
uint32_t signerAlgorithmsReason(const CertList& certs, const SignerInfo& signer);

// The signer trust check under the modern rules. KDR_SIGN_REASON_NONE when trusted; otherwise the reason
// of the refusal. A signature outside the validity of any certificate of its chain stands only on a time
// stamp (RFC 3161 token first, then the old counter-signature) that holds and at whose time every
// certificate of the chain was valid; a lifetime-signing signer never does. The outputs (names and the
// stamp's time) are written only when the verdict is trusted.
uint32_t verifySignerTrustModern(CertStore& store, const CertList& certs, const SignerInfo& signer,
                                 const DerBlob& dataToCheck, const DerBlob& signedContent, const SignerOutputs& outputs);

// Whole encodings (ContentInfo) of the nested signatures in a signer's unauthenticated attributes, in
// their order, at most `capacity` (and MaxNestedPerSigner). They point into the signer's decoded block.
uint32_t nestedSignatures(const SignerInfo& signer, DerBlob* out, uint32_t capacity);

// One signature of a blob, handed to a visitor: `parts` is null when the blob does not decode.
// Returning true accepts the signature and ends the walk.
using SignatureVisitor = bool (*)(void* context, const EmbeddedSignature* parts, uint32_t depth);

// Visits the signature in `blob` and then, depth first, the nested signatures of each visited
// signature's first signer, until the visitor accepts one. Bounded by MaxSignatureDepth and
// MaxSignaturesPerBlob. `wantDigest` asks parseEmbeddedSignature for the DigestInfo of each.
bool forEachSignature(const uint8_t* blob, uint32_t length, bool wantDigest, SignatureVisitor visit, void* context);

// Gives the file's Authenticode digest of a kind (DigestSha1, DigestSha256, ...): at most `capacity`
// bytes into `digest`, and their count; 0 when that kind cannot be computed.
using FileDigestSource = uint32_t (*)(void* context, uint32_t kind, uint8_t* digest, uint32_t capacity);

// An embedded signature blob under the modern rules: the file is valid when any one of its signatures
// (the outer one, then the nested ones as forEachSignature visits them) has a DigestInfo equal to the
// file's digest of that kind and a trusted signer. The outputs, program name and link included, are
// those of the first such signature. KDR_SIGN_REASON_NONE, or the reason of the first signature refused.
uint32_t verifyEmbeddedModern(CertStore& store, const uint8_t* blob, uint32_t length, FileDigestSource source,
                              void* context, const SignerOutputs& outputs);

}  // namespace kdr::auth
