/*
 * Decides whether an embedded signature vouches for a file, and gives a reason when it does not.
 * verifyEmbeddedModern walks the outer signature and then the nested ones; for each, the digest it
 * signs is compared with the file's own before the signer is judged. The signer check goes from
 * algorithms to signature to certificate chain, and turns to a time stamp last, because the stamp
 * is weighed against the validity window the chain produced. The walk ends at the first signature
 * accepted, while the first refusal is remembered in case none is.
 */
#include "authenticode/modern_trust.h"

#include <string.h>

#include "authenticode/timestamp_token.h"

namespace kdr::auth {

namespace {

// Two empty blobs are equal whatever their pointers are; nonempty ones need both pointers before
// memcmp may read them.
bool sameBlob(const DerBlob& a, const DerBlob& b) {
    return a.cb == b.cb && (a.cb == 0 || (a.pb && b.pb && memcmp(a.pb, b.pb, a.cb) == 0));
}

uint32_t reasonOf(ChainVerdict v) {
    switch (v) {
    case ChainVerdict::Trusted: return KDR_SIGN_REASON_NONE;
    case ChainVerdict::Disallowed: return KDR_SIGN_REASON_DISALLOWED;
    case ChainVerdict::Usage: return KDR_SIGN_REASON_USAGE;
    case ChainVerdict::Unsupported: return KDR_SIGN_REASON_UNSUPPORTED;
    case ChainVerdict::Malformed: return KDR_SIGN_REASON_MALFORMED;
    // Leaves the switch to share the final return, so a verdict with no case of its own is also
    // reported as an untrusted root.
    case ChainVerdict::Untrusted: break;
    }
    return KDR_SIGN_REASON_UNTRUSTED_ROOT;
}

// A time stamp that counts for a chain: it holds and the whole chain was valid at its time.
struct Stamp {
    bool counts = false;
    uint64_t time = 0;
    KdrCalendarTime calendar{};

    // Needs the window already filled by judgeChain. `time` and `calendar` may be written even
    // when the stamp is rejected, so callers must look at `counts` first.
    void find(CertStore& store, const CertList& certs, const SignerInfo& signer, const CertInfo& signerCert,
              const ChainWindow& window) {
        DerBlob token = findTimeStampToken(signer.unauthAttributes);
        // A token that verifies but whose time lies outside the window does not end the search;
        // the older counter-signature is still tried and may overwrite the time.
        if (token.pb && verifyTimeStampToken(store, token.pb, token.cb, signer, &time, &calendar) == StampVerdict::Holds &&
            window.validAt(time)) {
            counts = true;
            return;
        }
        counts = checkCounterSignatureStamp(store, certs, signer, signerCert, DigestRules::Modern, &time, &calendar) &&
                 window.validAt(time);
    }
};

// The state of one walk. `visited` is shared by all levels of the recursion, so it limits the
// total and not each branch.
struct Walk {
    bool wantDigest;
    SignatureVisitor visit;
    void* context;
    uint32_t visited = 0;

    // True means the visitor accepted and unwinds the whole recursion; false lets the caller go on
    // with the next sibling.
    bool signature(const uint8_t* blob, uint32_t length, uint32_t depth) {
        if (visited >= MaxSignaturesPerBlob) return false;
        // Counted before parsing, so blobs that do not decode use up the budget too.
        ++visited;
        EmbeddedSignature parts;
        if (!parseEmbeddedSignature(blob, length, wantDigest, &parts)) return visit(context, nullptr, depth);
        if (visit(context, &parts, depth)) return true;
        // With a maximum depth of 3, signatures at depth 0 and 1 are expanded, while one at depth
        // 2 is visited but its own nested ones are not.
        if (depth + 1 >= MaxSignatureDepth || parts.signedData->signerInfos.count == 0) return false;
        DerBlob nested[MaxNestedPerSigner];
        const auto& signer = *static_cast<const SignerInfo*>(parts.signedData->signerInfos.elements);
        // The blobs point into the block held by `parts`, which therefore has to stay alive until
        // the loop below is done.
        uint32_t count = nestedSignatures(signer, nested, MaxNestedPerSigner);
        for (uint32_t k = 0; k < count; ++k)
            if (signature(nested[k].pb, nested[k].cb, depth + 1)) return true;
        return false;
    }
};

// The context behind the visitor: it joins the walk to the file's digest source and to the
// caller's outputs.
struct EmbeddedWalk {
    CertStore* store;
    FileDigestSource source;
    void* context;
    const SignerOutputs* outputs;
    uint32_t firstReason = KDR_SIGN_REASON_NONE;

    // Judges one signature by itself. The file digest is compared before any certificate is
    // decoded, so a signature made for other content is refused as a mismatch whoever signed it.
    uint32_t check(const EmbeddedSignature* parts) {
        if (!parts || !parts->digest || parts->signedData->signerInfos.count == 0) return KDR_SIGN_REASON_MALFORMED;
        const DigestInfo& signedDigest = *parts->digest;
        uint32_t kind = digestKindFromOidModern(signedDigest.digestAlgorithm.oid);
        if (kind == DigestUnsupported) return KDR_SIGN_REASON_UNSUPPORTED;
        uint8_t digest[64];
        uint32_t length = source(context, kind, digest, sizeof(digest));
        // The kind is known: a digest that cannot be computed means the container's layout did not hold.
        if (length == 0 || length > sizeof(digest)) return KDR_SIGN_REASON_MALFORMED;
        // Lengths are compared first, which keeps memcmp within both buffers: a SHA-256 result of
        // 32 bytes never meets a signed digest of 20.
        if (length != signedDigest.digest.cb || !signedDigest.digest.pb ||
            memcmp(digest, signedDigest.digest.pb, length) != 0)
            return KDR_SIGN_REASON_DIGEST_MISMATCH;
        CertList certs;
        if (!decodeCertArray(parts->signedData->certificates, &certs)) return KDR_SIGN_REASON_MALFORMED;
        const auto& signer = *static_cast<const SignerInfo*>(parts->signedData->signerInfos.elements);
        DerBlob content = contentsOf(parts->inner->content);
        if (!content.pb) return KDR_SIGN_REASON_MALFORMED;
        // The signed digest goes in as the data to check, and the inner content as the bytes the
        // signer signed.
        uint32_t reason = verifySignerTrustModern(*store, certs, signer, signedDigest.digest, content, *outputs);
        // Read only after trust is established; its result is ignored, so a missing program name
        // does not alter the verdict.
        if (reason == KDR_SIGN_REASON_NONE)
            readOpusInfo(signer, outputs->programName, outputs->programNameCapacity, outputs->moreInfo,
                         outputs->moreInfoCapacity);
        return reason;
    }

    static bool visit(void* context, const EmbeddedSignature* parts, uint32_t) {
        auto* walk = static_cast<EmbeddedWalk*>(context);
        uint32_t reason = walk->check(parts);
        if (reason == KDR_SIGN_REASON_NONE) return true;
        // Keeps the earliest refusal: if the outer signature has an unsupported digest and a
        // nested one an expired chain, the caller hears "unsupported".
        if (walk->firstReason == KDR_SIGN_REASON_NONE) walk->firstReason = reason;
        return false;
    }
};

}  // namespace

uint32_t signerAlgorithmsReason(const CertList& certs, const SignerInfo& signer) {
    uint32_t kind = digestKindFromOidModern(signer.digestAlgorithm.oid);
    if (kind == DigestUnsupported || !rsaSignatureFits(signer.digestEncryptionAlgorithm.oid, kind))
        return KDR_SIGN_REASON_UNSUPPORTED;
    // The lookup below matches on issuer and serial number, so a signer named by key identifier is
    // refused here.
    if (signer.signer.kind != SignerIdIssuerSerial) return KDR_SIGN_REASON_UNSUPPORTED;
    bool named = false;
    for (uint32_t k = 0; certs.certs && k < certs.count; ++k) {
        const CertInfo* cert = certs.certs[k];
        if (!cert || !sameBlob(cert->issuer, signer.signer.issuer) ||
            !sameBlob(cert->serialNumber, signer.signer.serialNumber))
            continue;
        // One matching RSA certificate is enough, even if another with the same issuer and serial
        // number has a different key.
        if (isRsaKey(cert->subjectPublicKey)) return KDR_SIGN_REASON_NONE;
        named = true;
    }
    // When no certificate matches, this check has no objection and leaves the matter to the
    // signature check that follows it.
    return named ? KDR_SIGN_REASON_UNSUPPORTED : KDR_SIGN_REASON_NONE;
}

uint32_t verifySignerTrustModern(CertStore& store, const CertList& certs, const SignerInfo& signer,
                                 const DerBlob& dataToCheck, const DerBlob& signedContent,
                                 const SignerOutputs& outputs) {
    uint32_t reason = signerAlgorithmsReason(certs, signer);
    if (reason != KDR_SIGN_REASON_NONE) return reason;
    // The index names the certificate that verified the signature, and the chain is then judged
    // from that one.
    int index = verifySignerSignature(certs, signer, signedContent, dataToCheck, DigestRules::Modern);
    if (index < 0) return KDR_SIGN_REASON_SIGNER_SIGNATURE;
    const CertInfo& cert = *certs.certs[index];
    ChainWindow window;
    // Validity in time is not settled by this verdict; it is handed back in `window` and tested
    // below.
    reason = reasonOf(judgeChain(store, certs, static_cast<uint32_t>(index), UsageCodeSigning, DigestRules::Modern,
                                 &window));
    if (reason != KDR_SIGN_REASON_NONE) return reason;

    // A chain valid now looks at the stamp only to report its time.
    Stamp stamp;
    if (window.validAt(dep_timeGetSystemFileTime())) {
        // The stamp is not needed for the verdict here, so the work is skipped when nobody asked
        // for the time, and a stamp that fails does no harm.
        if (outputs.signingTime) stamp.find(store, certs, signer, cert, window);
    } else {
        // Tested before the stamp is looked for, because no stamp can extend a lifetime-signing
        // signer.
        if (window.signerUsage & UsageLifetimeSigning) return KDR_SIGN_REASON_EXPIRED;
        stamp.find(store, certs, signer, cert, window);
        if (!stamp.counts) return KDR_SIGN_REASON_EXPIRED;
    }
    // From here on the signer is trusted; the returns above leave the outputs untouched. Each name
    // is optional and needs both a buffer and a capacity.
    if (outputs.subject && outputs.subjectCapacity) nameDisplayText(cert.subject, outputs.subject, outputs.subjectCapacity);
    if (outputs.issuer && outputs.issuerCapacity) nameDisplayText(cert.issuer, outputs.issuer, outputs.issuerCapacity);
    // For a chain valid now but without a stamp that counts, the caller's signing time keeps its
    // previous value.
    if (outputs.signingTime && stamp.counts) *outputs.signingTime = stamp.calendar;
    return KDR_SIGN_REASON_NONE;
}

// `out` needs room for `capacity` entries or MaxNestedPerSigner, whichever is smaller. Values are
// gathered across all matching attributes, not just the first.
uint32_t nestedSignatures(const SignerInfo& signer, DerBlob* out, uint32_t capacity) {
    if (!out) return 0;
    if (capacity > MaxNestedPerSigner) capacity = MaxNestedPerSigner;
    uint32_t found = 0;
    auto* attributes = static_cast<const Attribute*>(signer.unauthAttributes.elements);
    for (uint32_t k = 0; attributes && k < signer.unauthAttributes.count && found < capacity; ++k) {
        const Attribute& a = attributes[k];
        if (!a.type || strcmp(a.type, oid::nestedSignature) != 0 || !a.values.elements) continue;
        auto* values = static_cast<const DerBlob*>(a.values.elements);
        // Empty values are passed over without using a slot, so the results stay contiguous.
        for (uint32_t v = 0; v < a.values.count && found < capacity; ++v)
            if (values[v].pb && values[v].cb) out[found++] = values[v];
    }
    return found;
}

uint32_t verifyEmbeddedModern(CertStore& store, const uint8_t* blob, uint32_t length, FileDigestSource source,
                              void* context, const SignerOutputs& outputs) {
    // No blob means the file is not signed, which is kept apart from a blob that is present but
    // does not decode.
    if (!blob || length == 0) return KDR_SIGN_REASON_NOT_SIGNED;
    if (!source) return KDR_SIGN_REASON_UNSUPPORTED;
    EmbeddedWalk walk{&store, source, context, &outputs};
    if (forEachSignature(blob, length, true, EmbeddedWalk::visit, &walk)) return KDR_SIGN_REASON_NONE;
    return walk.firstReason != KDR_SIGN_REASON_NONE ? walk.firstReason : KDR_SIGN_REASON_MALFORMED;
}

// A fresh Walk for each call starts the visit count at zero, so the limit applies to one outer
// blob.
bool forEachSignature(const uint8_t* blob, uint32_t length, bool wantDigest, SignatureVisitor visit, void* context) {
    if (!blob || !visit) return false;
    Walk walk{wantDigest, visit, context};
    return walk.signature(blob, length, 0);
}

}  // namespace kdr::auth
