/*
 * Checks that an RFC 3161 token stamps a given signer and yields the time it vouches for.
 * findTimeStampToken picks the token's bytes out of the unauthenticated attributes.
 * verifyTimeStampToken unwraps such bytes layer by layer, from ContentInfo through SignedData and
 * an OCTET STRING to the TSTInfo that decodeTstInfo reads. It then compares the imprint, verifies
 * the token's own signature and judges the stamper's purpose and chain, returning at the first
 * step that fails. The outputs are written after the last check, so a caller sees a time only
 * together with Holds.
 */
#include "authenticode/timestamp_token.h"

#include <stddef.h>
#include <string.h>

#include <memory>
#include <new>

#include "authenticode/modern_trust.h"

namespace kdr::auth {

namespace {

#define FIELD(T, f) static_cast<uint32_t>(offsetof(T, f))

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// DER leaves one spelling of a time: UTC ("Z"), seconds present, a fraction only with digits. The
// classic GeneralizedTime routine also takes offsets and missing minutes, which no TSA writes.
bool decodeGenTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed) {
    // in[1] is used as the length itself, so values from 0x80 up, which announce a long form, are
    // refused. available - 2 cannot wrap, because available is known to be at least 2 by then.
    if (!in || available < 2 || in[0] != 0x18 || in[1] >= 0x80 || in[1] > available - 2) return false;
    const uint8_t* text = in + 2;
    uint32_t n = in[1];
    // Fourteen digits and the Z make 15 characters, as in 20240102030405Z. The lower bound also
    // keeps the digit loop and text[14] inside the string.
    if (n < 15 || text[n - 1] != 'Z') return false;
    for (uint32_t k = 0; k < 14; ++k)
        if (!isDigit(text[k])) return false;
    if (n > 15) {
        // n == 16 would be a point directly followed by the Z. For 20240102030405.5Z n is 17 and
        // the loop tests text[15] alone.
        if (text[14] != '.' || n == 16) return false;
        for (uint32_t k = 15; k < n - 1; ++k)
            if (!isDigit(text[k])) return false;
    }
    return derDecodeGeneralizedTime(in, available, flags, out, size, consumed);
}

// Disallowed shares its result with Untrusted. A value outside the listed cases also ends at the
// last return, so it cannot turn into Holds.
StampVerdict fromChain(ChainVerdict v) {
    switch (v) {
    case ChainVerdict::Trusted: return StampVerdict::Holds;
    case ChainVerdict::Usage: return StampVerdict::Usage;
    case ChainVerdict::Unsupported: return StampVerdict::Unsupported;
    case ChainVerdict::Malformed: return StampVerdict::Malformed;
    case ChainVerdict::Untrusted:
    case ChainVerdict::Disallowed: break;
    }
    return StampVerdict::Untrusted;
}

// The token signer's single contentType attribute must name the TSTInfo, so that its signature cannot
// be lifted from another kind of signed data.
bool signsTstInfo(const SignerInfo& signer) {
    auto attributes = decodeAuthAttributes(signer);
    if (!attributes) return false;
    const Attribute* found = uniqueAttribute(*attributes, oid::contentType);
    // The count of exactly one refuses an attribute with several types and makes the read of
    // element 0 below valid.
    if (!found || found->values.count != 1) return false;
    const DerBlob& value = static_cast<const DerBlob*>(found->values.elements)[0];
    auto type = decodeAllocated<char*>(derDecodeOid, value.pb, value.cb);
    return type && *type && strcmp(*type, oid::tstInfo) == 0;
}

// The token's X.509 certificates. Its certificate set may also hold the other choices of the syntax
// (attribute certificates, tagged [1] to [3]), as a vendor's time-stamping service adds: they take no
// part in the chain and are left out, rather than refusing the token.
bool decodeTokenCerts(const DerArray& certificates, CertList* list) {
    auto* blobs = static_cast<const DerBlob*>(certificates.elements);
    // An empty or very large set goes to decodeCertArray as it is, so that routine decides about
    // it and the array allocated below stays at 0x10000 blobs or fewer.
    if (certificates.count == 0 || !blobs || certificates.count > 0x10000) return decodeCertArray(certificates, list);
    std::unique_ptr<DerBlob[]> kept(new (std::nothrow) DerBlob[certificates.count]);
    if (!kept) return false;
    uint32_t count = 0;
    // 0x30 is the SEQUENCE tag that an X.509 certificate starts with; an entry that starts with
    // 0xA1 is dropped. Only pointer and length are copied, so the bytes still belong to the
    // decoded token.
    for (uint32_t k = 0; k < certificates.count; ++k)
        if (blobs[k].pb && blobs[k].cb && blobs[k].pb[0] == 0x30) kept[count++] = blobs[k];
    DerArray x509 = certificates;
    // kept owns the filtered array and must stay alive until decodeCertArray has returned.
    x509.elements = kept.get();
    x509.count = count;
    return decodeCertArray(x509, list);
}

}  // namespace

bool decodeTstInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed) {
    // The rows stand in the order the fields have in the encoding. The first five are required and
    // land in TstInfo; the last five may be absent and have neither a decoder nor a place in the
    // structure.
    DerItem items[] = {
        {0x02, FIELD(TstInfo, version), derDecodeInt, 4, false, false, 0, 0},
        {0x06, FIELD(TstInfo, policy), derDecodeOid, 4, false, true, FIELD(TstInfo, policy), 0},
        {0x30, FIELD(TstInfo, messageImprint), decodeDigestInfo, sizeof(DigestInfo), false, true,
         FIELD(TstInfo, messageImprint.digestAlgorithm.oid), 0},
        {0x02, FIELD(TstInfo, serialNumber), derDecodeIntBlob, sizeof(DerBlob), false, true,
         FIELD(TstInfo, serialNumber.pb), 0},
        {0x18, FIELD(TstInfo, genTime), decodeGenTime, sizeof(FileTime), false, false, 0, 0},
        {0x30, 0, nullptr, 0, true, false, 0, 0},  // accuracy
        {0x01, 0, nullptr, 0, true, false, 0, 0},  // ordering
        {0x02, 0, nullptr, 0, true, false, 0, 0},  // nonce
        {0xA0, 0, nullptr, 0, true, false, 0, 0},  // tsa
        {0xA1, 0, nullptr, 0, true, false, 0, 0},  // extensions
    };
    return derDecodeSequence(in, available, items, sizeof(items) / sizeof(items[0]), flags, out, size, consumed,
                             nullptr);
}

DerBlob findTimeStampToken(const DerArray& unauthAttributes) {
    auto* attributes = static_cast<const Attribute*>(unauthAttributes.elements);
    for (uint32_t k = 0; attributes && k < unauthAttributes.count; ++k) {
        const Attribute& a = attributes[k];
        if (!a.type || strcmp(a.type, oid::timeStampToken) != 0) continue;
        // The first attribute of this type decides: if it has no value, later ones are not
        // searched.
        if (a.values.count == 0 || !a.values.elements) return DerBlob{};
        // The blob points into the decoded attributes and is usable only while they live.
        return static_cast<const DerBlob*>(a.values.elements)[0];
    }
    return DerBlob{};
}

StampVerdict verifyTimeStampToken(CertStore& store, const uint8_t* token, uint32_t length, const SignerInfo& stamped,
                                  uint64_t* time, KdrCalendarTime* calendar) {
    // The imprint is computed over the stamped signer's encrypted digest, so without one no token
    // can be tied to that signer.
    if (!token || length == 0 || length > MaxSignedInput || !stamped.encryptedDigest.pb) return StampVerdict::Malformed;
    auto info = decodeAllocated<ContentInfo>(decodeContentInfo, token, length);
    if (!info || !info->contentType || strcmp(info->contentType, oid::signedData) != 0) return StampVerdict::Malformed;
    auto signedData = decodeAllocated<SignedData>(decodeSignedData, info->content.pb, info->content.cb);
    if (!signedData || !signedData->content.contentType || strcmp(signedData->content.contentType, oid::tstInfo) != 0)
        return StampVerdict::Malformed;
    // The encapsulated content is an OCTET STRING that holds exactly one TSTInfo.
    const DerBlob& wrapped = signedData->content.content;
    if (!wrapped.pb || wrapped.cb == 0 || wrapped.pb[0] != 0x04) return StampVerdict::Malformed;
    DerBlob tst = contentsOf(wrapped);
    if (!tst.pb || tst.cb == 0) return StampVerdict::Malformed;
    TstInfo* decoded = nullptr;
    uint32_t size = 0, used = 0;
    if (!decodeTstInfo(tst.pb, tst.cb, DerDecodeAllocate, &decoded, &size, &used)) return StampVerdict::Malformed;
    // Takes ownership at once, so that each return below frees the decoded TSTInfo.
    DerPtr<TstInfo> tstInfo(decoded);
    // used smaller than tst.cb means that bytes follow the TSTInfo inside the OCTET STRING.
    if (used != tst.cb || tstInfo->version != 1) return StampVerdict::Malformed;

    // The imprint binds the token to this signer.
    DigestPtr imprint = createDigestForOid(tstInfo->messageImprint.digestAlgorithm.oid, DigestRules::Modern);
    // An algorithm that the modern rules give no digest for is told apart from an imprint that was
    // computed and differs.
    if (!imprint) return StampVerdict::Unsupported;
    if (!imprint->update(stamped.encryptedDigest.pb, stamped.encryptedDigest.cb) || !imprint->finish() ||
        imprint->verify(tstInfo->messageImprint.digest.pb, tstInfo->messageImprint.digest.cb, 0) != 1)
        return StampVerdict::Imprint;

    if (signedData->signerInfos.count == 0 || !signedData->signerInfos.elements) return StampVerdict::Signature;
    // The verdict rests on the first signer info alone.
    const SignerInfo& signer = static_cast<const SignerInfo*>(signedData->signerInfos.elements)[0];
    CertList certs;
    if (!decodeTokenCerts(signedData->certificates, &certs)) return StampVerdict::Malformed;
    uint32_t reason = signerAlgorithmsReason(certs, signer);
    if (reason != KDR_SIGN_REASON_NONE) return StampVerdict::Unsupported;
    // Signed data of another type than data carries its type in the signed attributes.
    if (!signer.authAttributes.pb || !signsTstInfo(signer)) return StampVerdict::Signature;
    // The result is the position of the signer's certificate in certs; the usage check and the
    // chain both start from it.
    int index = verifySignerSignature(certs, signer, tst, tst, DigestRules::Modern);
    if (index < 0) return StampVerdict::Signature;
    // A stamper names the time-stamping purpose itself, whatever its authorities allow.
    uint32_t usage = 0;
    if (!getUsageFlags(*certs.certs[index], &usage)) return StampVerdict::Malformed;
    if (!(usage & UsageTimeStamping)) return StampVerdict::Usage;
    ChainWindow window;
    StampVerdict verdict = fromChain(
        judgeChain(store, certs, static_cast<uint32_t>(index), UsageTimeStamping, DigestRules::Modern, &window));
    if (verdict != StampVerdict::Holds) return verdict;
    uint64_t at = tstInfo->genTime.value();
    // judgeChain filled the window. What counts is validity at genTime, not today: a certificate
    // valid from 2015 to 2020 still covers a stamp of 2018.
    if (!window.validAt(at)) return StampVerdict::Expired;
    KdrCalendarTime when{};
    // The conversion comes before both writes, so a time without a calendar form leaves the
    // outputs untouched.
    if (dep_timeFileTimeToCalendar(at, &when) != 0) return StampVerdict::Malformed;
    if (time) *time = at;
    if (calendar) *calendar = when;
    return StampVerdict::Holds;
}

}  // namespace kdr::auth
