#include "authenticode/pkcs7.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "authenticode/text_convert.h"
#include "containers/block_cache.h"

namespace kdr::auth {

namespace {

// Marks a decoder that takes no address from its caller: either it is run as the outermost one, so
// its variable data follows the record, or it has no variable data.
constexpr uint32_t kNoPreset = 0xFFFFFFFFu;

// Runs a SEQUENCE table. Nested in a filling pass, the variable data starts where the caller preset
// the record's pointer field at `presetOffset`.
template <size_t N>
bool sequence(const DerItem (&table)[N], uint32_t presetOffset, const uint8_t* in, uint32_t available, uint32_t flags,
              void* out, uint32_t* size, uint32_t* consumed) {
    // The sizing pass writes reportedSize into the items, so each call works on its own copy; the
    // static tables stay constant and can be used by nested and concurrent calls.
    DerItem items[N];
    memcpy(items, table, sizeof(items));
    uint8_t* extra = nullptr;
    // The preset exists only when `out` is a caller's record. In a sizing pass there is no record,
    // and with DerDecodeAllocate `out` is the address of a pointer, so reading at the offset would
    // pick up unrelated memory.
    if (out && !(flags & DerDecodeAllocate) && presetOffset != kNoPreset)
        memcpy(&extra, static_cast<uint8_t*>(out) + presetOffset, sizeof(extra));
    return derDecodeSequence(in, available, items, N, flags, out, size, consumed, extra);
}

// Runs an array descriptor; nested, the element records start at the preset DerArray::elements.
bool array(const DerArrayDesc& desc, const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
           uint32_t* consumed) {
    uint8_t* elements = nullptr;
    // The same condition as in sequence(), but the preset is always DerArray::elements. A parent
    // that nests an array must therefore give that field as the item's pointer position.
    if (out && !(flags & DerDecodeAllocate)) elements = static_cast<uint8_t*>(static_cast<DerArray*>(out)->elements);
    return derDecodeArray(&desc, in, available, flags, out, size, consumed, elements);
}

#define FIELD(T, f) static_cast<uint32_t>(offsetof(T, f))

// A DerBlob item whose bytes go into the extra area.
#define BLOB_ITEM(tag, T, f, routine, optional) \
    {tag, FIELD(T, f), routine, sizeof(DerBlob), optional, true, FIELD(T, f.pb), 0}

// Refuses an INTEGER without content octets before handing over to derDecodeIntBlob. It serves the
// serial number of a signer identifier; the one in decodeCertInfo goes to derDecodeIntBlob
// directly.
bool decodeSerial(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                  uint32_t* consumed) {
    uint32_t length, header;
    if (!derGetLength(in, available, &length, &header) || length == 0) return false;
    return derDecodeIntBlob(in, available, flags, out, size, consumed);
}

// Leaves each element as a blob for a later decoder. The container tag is 0 because the same
// routine reads attribute values, the certificates under 0xA0 and the CRLs under 0xA1.
bool decodeBlobArray(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                     uint32_t* consumed) {
    static const DerArrayDesc desc{0, derDecodeAnyBlob, sizeof(DerBlob), true, FIELD(DerBlob, pb)};
    return array(desc, in, available, flags, out, size, consumed);
}

// Overlays the neighbouring notBefore and notAfter fields of CertInfo, so that the nested SEQUENCE
// can fill both as one record.
struct Validity {
    FileTime notBefore, notAfter;
};

}  // namespace

// The oid field is both the first pointer and the preset. Parents must name algorithm.oid (or
// their equivalent) as the pointer position, or the variable data would start at a wrong address.
// The fixed size 4 is the width of the pointer itself.
bool decodeAlgorithmId(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                       uint32_t* consumed) {
    static const DerItem table[] = {
        {0x06, FIELD(AlgorithmId, oid), derDecodeOid, 4, false, true, FIELD(AlgorithmId, oid), 0},
        BLOB_ITEM(0, AlgorithmId, parameters, derDecodeAnyBlob, true),
    };
    return sequence(table, FIELD(AlgorithmId, oid), in, available, flags, out, size, consumed);
}

bool decodePublicKeyInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                         uint32_t* consumed) {
    static const DerItem table[] = {
        {0x30, FIELD(PublicKeyInfo, algorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(PublicKeyInfo, algorithm.oid), 0},
        {0x03, FIELD(PublicKeyInfo, publicKey), derDecodeBits, sizeof(DerBitBlob), false, true,
         FIELD(PublicKeyInfo, publicKey.pb), 0},
    };
    // The preset is parameters.pb here, not oid. The subjectPublicKey item in decodeCertInfo names
    // the same field; the two have to be changed together.
    return sequence(table, FIELD(PublicKeyInfo, algorithm.parameters.pb), in, available, flags, out, size, consumed);
}

// The critical flag is optional because DER leaves out a value equal to its default, FALSE.
bool decodeExtension(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                     uint32_t* consumed) {
    static const DerItem table[] = {
        {0x06, FIELD(Extension, oid), derDecodeOid, 4, false, true, FIELD(Extension, oid), 0},
        {0x01, FIELD(Extension, critical), derDecodeBool, 4, true, false, 0, 0},
        BLOB_ITEM(0x04, Extension, value, derDecodeOctets, false),
    };
    return sequence(table, FIELD(Extension, oid), in, available, flags, out, size, consumed);
}

bool decodeExtensions(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    static const DerArrayDesc desc{0x30, decodeExtension, sizeof(Extension), true, FIELD(Extension, oid)};
    return array(desc, in, available, flags, out, size, consumed);
}

// Strips the explicit context tag around the extension list. The list must fill the wrapper
// exactly: with a 2-octet header and length 16, decodeExtensions has to consume 16, and 18 are
// reported to the caller. Trailing octets make the decoding fail.
bool decodeExplicitExtensions(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                              uint32_t* consumed) {
    uint32_t length, header;
    // An indefinite length is refused because the exact-fill check below needs a known length.
    if (!derGetLength(in, available, &length, &header) || length == DerIndefiniteLength) return false;
    uint32_t inner = 0;
    if (!decodeExtensions(in + header, length, flags, out, size, &inner) || inner != length) return false;
    if (consumed) *consumed = header + length;
    return true;
}

// The tag is 0 for both items because a certificate may use UTCTime or GeneralizedTime;
// derDecodeTime handles the choice. The record is all fixed size, hence no preset and no pointer
// position in the parent's item.
bool decodeValidity(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                    uint32_t* consumed) {
    static const DerItem table[] = {
        {0, FIELD(Validity, notBefore), derDecodeTime, sizeof(FileTime), false, false, 0, 0},
        {0, FIELD(Validity, notAfter), derDecodeTime, sizeof(FileTime), false, false, 0, 0},
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// Issuer and subject stay encoded, so names can be handed to nameDisplayText later. The
// context-tagged items are optional; the others must be present, in this order.
bool decodeCertInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                    uint32_t* consumed) {
    static const DerItem table[] = {
        {0xA0, FIELD(CertInfo, version), derDecodeExplicitInt, 4, true, false, 0, 0},
        BLOB_ITEM(0x02, CertInfo, serialNumber, derDecodeIntBlob, false),
        {0x30, FIELD(CertInfo, signatureAlgorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(CertInfo, signatureAlgorithm.oid), 0},
        BLOB_ITEM(0, CertInfo, issuer, derDecodeDerBlob, false),
        {0x30, FIELD(CertInfo, notBefore), decodeValidity, sizeof(Validity), false, false, 0, 0},
        BLOB_ITEM(0, CertInfo, subject, derDecodeDerBlob, false),
        {0x30, FIELD(CertInfo, subjectPublicKey), decodePublicKeyInfo, sizeof(PublicKeyInfo), false, true,
         FIELD(CertInfo, subjectPublicKey.algorithm.parameters.pb), 0},
        {0x81, FIELD(CertInfo, issuerUniqueId), derDecodeBits, sizeof(DerBitBlob), true, true,
         FIELD(CertInfo, issuerUniqueId.pb), 0},
        {0x82, FIELD(CertInfo, subjectUniqueId), derDecodeBits, sizeof(DerBitBlob), true, true,
         FIELD(CertInfo, subjectUniqueId.pb), 0},
        {0xA3, FIELD(CertInfo, extensions), decodeExplicitExtensions, sizeof(DerArray), true, true,
         FIELD(CertInfo, extensions.elements), 0},
    };
    // decodeValidity writes two consecutive FileTime values starting at notBefore. If the fields
    // were moved apart, the second one would overwrite something else.
    static_assert(offsetof(CertInfo, notAfter) == offsetof(CertInfo, notBefore) + sizeof(FileTime));
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// Splits a certificate into its three parts without interpreting them. Each blob keeps its own
// header: toBeSigned is the exact range a signature covers, and the other two still have to go
// through a decoder such as decodeAlgorithmId before use.
bool decodeCertEnvelope(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                        uint32_t* consumed) {
    static const DerItem table[] = {
        BLOB_ITEM(0, CertEnvelope, toBeSigned, derDecodeDerBlob, false),
        BLOB_ITEM(0x30, CertEnvelope, signatureAlgorithm, derDecodeDerBlob, false),
        BLOB_ITEM(0x03, CertEnvelope, signature, derDecodeDerBlob, false),
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// The values remain blobs because their type depends on the attribute's identifier, which the
// extraction functions compare first.
bool decodeAttribute(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                     uint32_t* consumed) {
    static const DerItem table[] = {
        {0x06, FIELD(Attribute, type), derDecodeOid, 4, false, true, FIELD(Attribute, type), 0},
        {0, FIELD(Attribute, values), decodeBlobArray, sizeof(DerArray), false, true,
         FIELD(Attribute, values.elements), 0},
    };
    return sequence(table, FIELD(Attribute, type), in, available, flags, out, size, consumed);
}

// The container tag is left open since the same list occurs as a SET (0x31) in trust-list entries,
// under 0xA1 for unauthenticated attributes and under 0xA0 in the blob that decodeAuthAttributes
// passes in.
bool decodeAttributes(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    static const DerArrayDesc desc{0, decodeAttribute, sizeof(Attribute), true, FIELD(Attribute, type)};
    return array(desc, in, available, flags, out, size, consumed);
}

// Decodes a choice, which a table cannot express: the first identifier octet selects issuer with
// serial number (0x30) or key identifier (0x80). Both forms are written from SignerId::issuer
// onwards, so issuer.pb carries the preset address in either case and parents need only one
// pointer position.
bool decodeSignerId(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                    uint32_t* consumed) {
    struct IssuerSerial {
        DerBlob issuer, serialNumber;
    };
    static const DerItem table[] = {
        BLOB_ITEM(0, IssuerSerial, issuer, derDecodeDerBlob, false),
        BLOB_ITEM(0x02, IssuerSerial, serialNumber, decodeSerial, false),
    };
    // Allocation is refused because the nested decoder gets an address inside the record, behind
    // the kind, and could not produce one block for the whole.
    if (!in || available == 0 || !size || (flags & DerDecodeAllocate)) return false;
    uint32_t kind;
    if (in[0] == 0x30)
        kind = SignerIdIssuerSerial;
    else if (in[0] == 0x80)
        kind = SignerIdKeyId;
    else
        return false;
    auto* record = static_cast<uint8_t*>(out);
    uint8_t* inner = record ? record + FIELD(SignerId, issuer) : nullptr;
    // The nested part gets what the caller's size leaves after the kind field.
    uint32_t have = *size, innerSize = have > 4 ? have - 4 : 0;
    bool ok = kind == SignerIdIssuerSerial ? sequence(table, FIELD(IssuerSerial, issuer.pb), in, available, flags,
                                                      inner, &innerSize, consumed)
                                           : derDecodeOctets(in, available, flags, inner, &innerSize, consumed);
    // The 4 octets of the kind are added back. The result is never below sizeof(SignerId), so a
    // short key identifier still reserves the full record its parent lays out. The size is stored
    // before the failure check, so the caller sees it either way.
    uint32_t need = innerSize + 4 < sizeof(SignerId) ? sizeof(SignerId) : innerSize + 4;
    *size = need;
    if (!ok) return false;
    if (record) {
        // The caller's original size is compared, as *size already holds the requirement. The kind
        // is written only after this check.
        if (have < need) return false;
        memcpy(record, &kind, 4);
    }
    return true;
}

// Authenticated attributes are kept encoded because the signer's signature is computed over their
// encoding; decodeAuthAttributes decodes them when needed. Unauthenticated attributes are not
// covered by it and are decoded at once.
bool decodeSignerInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    static const DerItem table[] = {
        {0x02, FIELD(SignerInfo, version), derDecodeInt, 4, false, false, 0, 0},
        {0, FIELD(SignerInfo, signer), decodeSignerId, sizeof(SignerId), false, true,
         FIELD(SignerInfo, signer.issuer.pb), 0},
        {0x30, FIELD(SignerInfo, digestAlgorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(SignerInfo, digestAlgorithm.oid), 0},
        BLOB_ITEM(0xA0, SignerInfo, authAttributes, derDecodeDerBlob, true),
        {0x30, FIELD(SignerInfo, digestEncryptionAlgorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(SignerInfo, digestEncryptionAlgorithm.oid), 0},
        BLOB_ITEM(0x04, SignerInfo, encryptedDigest, derDecodeOctets, false),
        {0xA1, FIELD(SignerInfo, unauthAttributes), decodeAttributes, sizeof(DerArray), true, true,
         FIELD(SignerInfo, unauthAttributes.elements), 0},
    };
    return sequence(table, FIELD(SignerInfo, signer.issuer.pb), in, available, flags, out, size, consumed);
}

bool decodeSignerInfos(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                       uint32_t* consumed) {
    // The pointer position must equal the preset in decodeSignerInfo, signer.issuer.pb, which is
    // the first pointer after the version and the signer kind.
    static const DerArrayDesc desc{0x31, decodeSignerInfo, sizeof(SignerInfo), true,
                                   FIELD(SignerInfo, signer.issuer.pb)};
    return array(desc, in, available, flags, out, size, consumed);
}

// The derEnter item fills no field: it steps into the 0xA0 wrapper so that the next item reads
// what is inside. For 30 .. 06 .. A0 .. 30 .. the content blob thus starts at the inner 30, header
// included, ready for another SEQUENCE decoder.
bool decodeContentInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                       uint32_t* consumed) {
    static const DerItem table[] = {
        {0x06, FIELD(ContentInfo, contentType), derDecodeOid, 4, false, true, FIELD(ContentInfo, contentType), 0},
        {0xA0, 0, derEnter, 0, false, false, 0, 0},
        BLOB_ITEM(0, ContentInfo, content, derDecodeDerBlob, false),
    };
    return sequence(table, FIELD(ContentInfo, contentType), in, available, flags, out, size, consumed);
}

// The first SET, the digest algorithms, has no routine and is passed over. It shares tag 0x31 with
// the signer infos; the mandatory content between them keeps the two optional items apart.
bool decodeSignedData(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    static const DerItem table[] = {
        {0x02, FIELD(SignedData, version), derDecodeInt, 4, false, false, 0, 0},
        {0x31, 0, nullptr, 0, true, false, 0, 0},
        {0x30, FIELD(SignedData, content), decodeContentInfo, sizeof(ContentInfo), false, true,
         FIELD(SignedData, content.contentType), 0},
        {0xA0, FIELD(SignedData, certificates), decodeBlobArray, sizeof(DerArray), true, true,
         FIELD(SignedData, certificates.elements), 0},
        {0xA1, FIELD(SignedData, crls), decodeBlobArray, sizeof(DerArray), true, true,
         FIELD(SignedData, crls.elements), 0},
        {0x31, FIELD(SignedData, signerInfos), decodeSignerInfos, sizeof(DerArray), true, true,
         FIELD(SignedData, signerInfos.elements), 0},
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// Differs from decodeSignedData in two ways. It enters the digest algorithm SET and records the
// algorithm found there, which relies on the SET holding exactly one, because the following item
// takes the next element as content. It also keeps the content encoded, so parseEmbeddedSignature
// can decode it as a separate layer.
bool decodeAuthenticodeSignedData(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                                  uint32_t* consumed) {
    static const DerItem table[] = {
        {0x02, FIELD(AuthenticodeSignedData, version), derDecodeInt, 4, false, false, 0, 0},
        {0x31, 0, derEnter, 0, true, false, 0, 0},
        {0x30, FIELD(AuthenticodeSignedData, digestAlgorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(AuthenticodeSignedData, digestAlgorithm.oid), 0},
        BLOB_ITEM(0x30, AuthenticodeSignedData, content, derDecodeDerBlob, false),
        {0xA0, FIELD(AuthenticodeSignedData, certificates), decodeBlobArray, sizeof(DerArray), true, true,
         FIELD(AuthenticodeSignedData, certificates.elements), 0},
        {0xA1, 0, derSkip, 0, true, false, 0, 0},
        {0x31, FIELD(AuthenticodeSignedData, signerInfos), decodeSignerInfos, sizeof(DerArray), true, true,
         FIELD(AuthenticodeSignedData, signerInfos.elements), 0},
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

bool decodeDigestInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    static const DerItem table[] = {
        {0x30, FIELD(DigestInfo, digestAlgorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(DigestInfo, digestAlgorithm.oid), 0},
        BLOB_ITEM(0x04, DigestInfo, digest, derDecodeOctets, false),
    };
    return sequence(table, FIELD(DigestInfo, digestAlgorithm.oid), in, available, flags, out, size, consumed);
}

// The output record is a plain DigestInfo: the leading element is skipped and the second one is
// written at offset 0.
bool decodeIndirectDigest(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed) {
    static const DerItem table[] = {
        {0, 0, derSkip, 0, false, false, 0, 0},
        {0x30, 0, decodeDigestInfo, sizeof(DigestInfo), false, true, FIELD(DigestInfo, digestAlgorithm.oid), 0},
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// Reads the same structure as decodeIndirectDigest but keeps the leading element too. The derEnter
// item opens the digest SEQUENCE, so its algorithm and digest become direct fields of
// IndirectData.
bool decodeIndirectData(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                        uint32_t* consumed) {
    static const DerItem table[] = {
        {0x30, FIELD(IndirectData, data), decodeAttribute, sizeof(Attribute), false, true,
         FIELD(IndirectData, data.type), 0},
        {0, 0, derEnter, 0, false, false, 0, 0},
        {0x30, FIELD(IndirectData, digestAlgorithm), decodeAlgorithmId, sizeof(AlgorithmId), false, true,
         FIELD(IndirectData, digestAlgorithm.oid), 0},
        BLOB_ITEM(0x04, IndirectData, digest, derDecodeOctets, false),
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// All three elements are optional; readOpusInfo treats a null pointer as an absent one.
bool decodeOpusInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                    uint32_t* consumed) {
    static const DerItem table[] = {
        {0xA0, FIELD(OpusInfo, programName), derDecodeExplicitBmp, 4, true, true, FIELD(OpusInfo, programName), 0},
        {0xA1, FIELD(OpusInfo, moreInfo), derDecodeExplicitSpcLink, 4, true, true, FIELD(OpusInfo, moreInfo), 0},
        {0xA2, FIELD(OpusInfo, publisher), derDecodeExplicitSpcLink, 4, true, true, FIELD(OpusInfo, publisher), 0},
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

// Only the two times and the entries are decoded. Items without a routine are there to keep the
// element order, and their fields are not filled from the input.
bool decodeCtl(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size, uint32_t* consumed) {
    static const DerItem table[] = {
        {0x02, FIELD(Ctl, version), nullptr, 4, true, false, 0, 0},
        {0x30, FIELD(Ctl, subjectUsage), nullptr, sizeof(DerArray), false, false, 0, 0},
        {0x04, FIELD(Ctl, listId), nullptr, sizeof(DerBlob), true, false, 0, 0},
        {0x02, FIELD(Ctl, sequenceNumber), nullptr, sizeof(DerBlob), true, false, 0, 0},
        {0, FIELD(Ctl, thisUpdate), derDecodeTime, sizeof(FileTime), false, false, 0, 0},
        {0, FIELD(Ctl, nextUpdate), derDecodeTime, sizeof(FileTime), true, false, 0, 0},
        {0x30, FIELD(Ctl, subjectAlgorithm), nullptr, sizeof(AlgorithmId), false, false, 0, 0},
        {0x30, FIELD(Ctl, entries), decodeCtlEntries, sizeof(DerArray), true, true, FIELD(Ctl, entries.elements), 0},
        {0xA0, FIELD(Ctl, extensions), nullptr, sizeof(DerArray), true, false, 0, 0},
    };
    return sequence(table, kNoPreset, in, available, flags, out, size, consumed);
}

bool decodeCtlEntry(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                    uint32_t* consumed) {
    static const DerItem table[] = {
        BLOB_ITEM(0x04, CtlEntry, subjectId, derDecodeOctets, false),
        {0x31, FIELD(CtlEntry, attributes), decodeAttributes, sizeof(DerArray), false, true,
         FIELD(CtlEntry, attributes.elements), 0},
    };
    return sequence(table, FIELD(CtlEntry, subjectId.pb), in, available, flags, out, size, consumed);
}

bool decodeCtlEntries(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed) {
    static const DerArrayDesc desc{0x30, decodeCtlEntry, sizeof(CtlEntry), true, FIELD(CtlEntry, subjectId.pb)};
    return array(desc, in, available, flags, out, size, consumed);
}

bool decodeRdnAttr(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed) {
    static const DerItem table[] = {
        {0x06, FIELD(RdnAttr, type), derDecodeOid, 4, false, true, FIELD(RdnAttr, type), 0},
        {0, FIELD(RdnAttr, value), derDecodeNameValue, sizeof(NameValue), false, true, FIELD(RdnAttr, value.value.pb),
         0},
    };
    return sequence(table, FIELD(RdnAttr, type), in, available, flags, out, size, consumed);
}

bool decodeRdn(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size, uint32_t* consumed) {
    static const DerArrayDesc desc{0x31, decodeRdnAttr, sizeof(RdnAttr), true, FIELD(RdnAttr, type)};
    return array(desc, in, available, flags, out, size, consumed);
}

// Two nested arrays: the SEQUENCE yields one DerArray per relative name, and each of those points
// to its RdnAttr records. The element record is itself a DerArray, so its preset pointer is
// `elements`, the field array() reads.
bool decodeName(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size, uint32_t* consumed) {
    static const DerArrayDesc desc{0x30, decodeRdn, sizeof(DerArray), true, FIELD(DerArray, elements)};
    return array(desc, in, available, flags, out, size, consumed);
}

// The element record is a bare string pointer, hence pointer position 0.
bool decodeUsageList(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                     uint32_t* consumed) {
    static const DerArrayDesc desc{0, derDecodeOid, sizeof(char*), true, 0};
    return array(desc, in, available, flags, out, size, consumed);
}

// ---- extraction ----

DerPtr<SignedData> parseCatalogSignedData(const uint8_t* bytes, uint32_t length) {
    // The cap on the input length comes before any decoding work.
    if (!bytes || length > MaxSignedInput) return nullptr;
    auto info = decodeAllocated<ContentInfo>(decodeContentInfo, bytes, length);
    if (!info || !info->contentType || strcmp(info->contentType, oid::signedData) != 0) return nullptr;
    return decodeAllocated<SignedData>(decodeSignedData, info->content.pb, info->content.cb);
}

DerPtr<Ctl> decodeCatalogCtl(const SignedData& signedData, uint32_t* size) {
    const DerBlob& content = signedData.content.content;
    if (!content.pb || content.cb > MaxSignedInput) return nullptr;
    uint32_t need = 0;
    if (!decodeCtl(content.pb, content.cb, 0, nullptr, &need, nullptr)) return nullptr;
    DerPtr<Ctl> ctl(static_cast<Ctl*>(containers::blockCalloc(need)));
    if (!ctl) return nullptr;
    uint32_t have = need;
    if (!decodeCtl(content.pb, content.cb, 0, ctl.get(), &have, nullptr)) return nullptr;
    if (size) *size = need;
    return ctl;
}

// Unwraps up to four layers: outer ContentInfo, signed data, inner ContentInfo and, if wanted, the
// digest. The result is cleared first and the parts are moved into it only at the end, so after a
// failure the caller holds an empty structure, never a partial one. Without wantDigest the digest
// member stays null and the innermost content is not examined.
bool parseEmbeddedSignature(const uint8_t* bytes, uint32_t length, bool wantDigest, EmbeddedSignature* out) {
    if (!out) return false;
    *out = EmbeddedSignature{};
    if (!bytes || length > MaxSignedInput) return false;
    EmbeddedSignature parts;
    parts.outer = decodeAllocated<ContentInfo>(decodeContentInfo, bytes, length);
    if (!parts.outer || !parts.outer->contentType || strcmp(parts.outer->contentType, oid::signedData) != 0)
        return false;
    parts.signedData = decodeAllocated<AuthenticodeSignedData>(decodeAuthenticodeSignedData, parts.outer->content.pb,
                                                               parts.outer->content.cb);
    if (!parts.signedData) return false;
    parts.inner = decodeAllocated<ContentInfo>(decodeContentInfo, parts.signedData->content.pb,
                                               parts.signedData->content.cb);
    if (!parts.inner) return false;
    if (wantDigest) {
        parts.digest = decodeAllocated<DigestInfo>(decodeIndirectDigest, parts.inner->content.pb,
                                                   parts.inner->content.cb);
        if (!parts.digest) return false;
    }
    *out = std::move(parts);
    return true;
}

DerPtr<SignerInfo> findCounterSignature(const DerArray& unauthAttributes) {
    auto* attributes = static_cast<const Attribute*>(unauthAttributes.elements);
    for (uint32_t k = 0; attributes && k < unauthAttributes.count; ++k) {
        const Attribute& a = attributes[k];
        if (!a.type || strcmp(a.type, oid::counterSignature) != 0) continue;
        if (a.values.count == 0) return nullptr;
        const DerBlob& value = static_cast<const DerBlob*>(a.values.elements)[0];
        uint32_t need = 0;
        if (!value.pb || !decodeSignerInfo(value.pb, value.cb, 0, nullptr, &need, nullptr)) return nullptr;
        DerPtr<SignerInfo> signer(static_cast<SignerInfo*>(containers::blockCalloc(need)));
        if (!signer) return nullptr;
        signer->signer.issuer.pb = reinterpret_cast<uint8_t*>(signer.get() + 1);
        uint32_t have = need;
        if (!decodeSignerInfo(value.pb, value.cb, 0, signer.get(), &have, nullptr)) return nullptr;
        return signer;
    }
    return nullptr;
}

DerPtr<DerArray> decodeAuthAttributes(const SignerInfo& signer) {
    // A signer without authenticated attributes gives null, the same result as attributes that
    // fail to decode.
    if (!signer.authAttributes.pb) return nullptr;
    return decodeAllocated<DerArray>(decodeAttributes, signer.authAttributes.pb, signer.authAttributes.cb);
}

const Attribute* uniqueAttribute(const DerArray& attributes, const char* type) {
    auto* list = static_cast<const Attribute*>(attributes.elements);
    const Attribute* found = nullptr;
    for (uint32_t k = 0; list && k < attributes.count; ++k) {
        if (!list[k].type || strcmp(list[k].type, type) != 0) continue;
        if (found) return nullptr;
        found = &list[k];
    }
    return found;
}

// Truncates to fit and always terminates when there is room for a character: 10 characters into a
// capacity of 8 copy 7 and put the zero at index 7. With length 0 the text is not touched.
void copyText(wchar_t* buffer, uint32_t capacity, const wchar_t* text, uint32_t length) {
    if (!buffer || capacity == 0) return;
    uint32_t n = length < capacity ? length : capacity - 1;
    if (n) memcpy(buffer, text, n * sizeof(wchar_t));
    buffer[n] = 0;
}

// A true result means the attribute was found and decoded, not that both texts were written.
// Buffers without matching data keep their content, so callers should terminate them beforehand.
bool readOpusInfo(const SignerInfo& signer, wchar_t* programName, uint32_t programCapacity, wchar_t* link,
                  uint32_t linkCapacity) {
    auto attributes = decodeAuthAttributes(signer);
    if (!attributes) return false;
    auto* list = static_cast<const Attribute*>(attributes->elements);
    for (uint32_t k = 0; k < attributes->count; ++k) {
        const Attribute& a = list[k];
        // An attribute of the right type with no value, or with several, is passed over and the
        // search goes on.
        if (!a.type || strcmp(a.type, oid::opusInfo) != 0 || a.values.count != 1) continue;
        const DerBlob& value = static_cast<const DerBlob*>(a.values.elements)[0];
        auto opus = decodeAllocated<OpusInfo>(decodeOpusInfo, value.pb, value.cb);
        if (!opus) return false;
        if (opus->programName) copyText(programName, programCapacity, opus->programName, wcslen(opus->programName));
        // The publisher link is used only when moreInfo is absent. If moreInfo is a moniker, no
        // link is written, even if a publisher link exists.
        const SpcLink* chosen = opus->moreInfo ? opus->moreInfo : opus->publisher;
        if (chosen && (chosen->kind == SpcLinkUrl || chosen->kind == SpcLinkFile) && chosen->text)
            copyText(link, linkCapacity, chosen->text, wcslen(chosen->text));
        return true;
    }
    return false;
}

bool getUsageFlags(const CertInfo& cert, uint32_t* flags) {
    static const struct {
        const char* oid;
        uint32_t flag;
    } usages[] = {{oid::codeSigning, UsageCodeSigning},
                  {oid::timeStamping, UsageTimeStamping},
                  {oid::lifetimeSigning, UsageLifetimeSigning},
                  {oid::anyExtendedKeyUsage, UsageAny}};
    uint32_t result = 0;
    bool ok = true;
    auto* extensions = static_cast<const Extension*>(cert.extensions.elements);
    for (uint32_t k = 0; extensions && k < cert.extensions.count; ++k) {
        const Extension& e = extensions[k];
        if (!e.oid || strcmp(e.oid, oid::extendedKeyUsage) != 0) continue;
        auto list = decodeAllocated<DerArray>(decodeUsageList, e.value.pb, e.value.cb);
        ok = list != nullptr;
        if (!list || list->count == 0) continue;
        result = UsageListPresent;
        auto* ids = static_cast<char* const*>(list->elements);
        for (uint32_t i = 0; i < list->count; ++i)
            for (const auto& u : usages)
                if (ids[i] && strcmp(ids[i], u.oid) == 0) result |= u.flag;
    }
    if (flags) *flags = result;
    return ok;
}

// Picks one attribute of an encoded name and writes it as terminated text, cut to the capacity.
// Returns 0, with the buffer untouched, when the name does not decode or the chosen value is
// empty.
int nameDisplayText(const DerBlob& name, wchar_t* buffer, uint32_t capacity) {
    if (!name.pb || name.cb == 0 || !buffer || capacity == 0) return 0;
    auto decoded = decodeAllocated<DerArray>(decodeName, name.pb, name.cb);
    if (!decoded) return 0;
    // Preference: common name, organizational unit, organization, e-mail, then the first attribute.
    static const char* const preferred[] = {oid::commonName, oid::organizationalUnit, oid::organization, oid::email};
    // Runs parallel to `preferred`; each slot keeps the first match in encoding order, so later
    // attributes of the same type are ignored.
    const RdnAttr* found[4] = {};
    const RdnAttr* first = nullptr;
    auto* rdns = static_cast<const DerArray*>(decoded->elements);
    for (uint32_t r = 0; r < decoded->count; ++r) {
        auto* attrs = static_cast<const RdnAttr*>(rdns[r].elements);
        for (uint32_t a = 0; a < rdns[r].count; ++a) {
            if (!first) first = &attrs[a];
            for (int p = 0; p < 4; ++p)
                if (!found[p] && attrs[a].type && strcmp(attrs[a].type, preferred[p]) == 0) found[p] = &attrs[a];
        }
    }
    const RdnAttr* chosen = first;
    // Goes from the least to the most preferred, so the last assignment wins: with an organization
    // and a common name present, p = 2 sets the first and p = 0 replaces it.
    for (int p = 3; p >= 0; --p)
        if (found[p]) chosen = found[p];
    // An empty chosen value ends the attempt; the next preference is not tried.
    if (!chosen || chosen->value.value.cb == 0 || !chosen->value.value.pb) return 0;
    const NameValue& v = chosen->value;
    if (v.kind == NameValueBmp || v.kind == NameValueUtf8) {
        // The value is taken as 16-bit units, so the octet count is halved: 10 octets are 5
        // characters.
        copyText(buffer, capacity, reinterpret_cast<const wchar_t*>(v.value.pb), v.value.cb / 2);
        return 1;
    }
    // Wide form of the byte kinds; teletex text is tried as UTF-8 first.
    uint32_t units = 0;
    // The call without a buffer both checks that the octets are valid UTF-8 and yields the number
    // of units. If it fails, the value is widened octet by octet below.
    if (v.kind == NameValueTeletex && utf8ToUtf16(v.value.pb, v.value.cb, nullptr, 0, &units)) {
        std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units ? units : 1]);
        if (wide && utf8ToUtf16(v.value.pb, v.value.cb, wide.get(), units, &units)) {
            copyText(buffer, capacity, wide.get(), units);
            return 1;
        }
    }
    uint32_t n = v.value.cb < capacity ? v.value.cb : capacity - 1;
    // The octets are unsigned, so each becomes the character with the same number: 0xE9 gives
    // U+00E9, as in Latin-1.
    for (uint32_t k = 0; k < n; ++k) buffer[k] = v.value.pb[k];
    buffer[n] = 0;
    return 1;
}

}  // namespace kdr::auth
