// DER decoder and the PKCS#7/X.509 structure routines over hostile bytes. For every routine: the
// sizing pass and the allocating pass agree on success and size; a filling pass into an exactly
// sized caller buffer agrees too and a buffer one byte short is refused; every pointer of a result
// lies inside the input or inside the result block, and every text ends inside the block. Then the
// extraction steps the trust check runs (embedded signature, catalog trust list, counter-signature,
// opus info, usage flags, name text) over the same bytes.
#include "authenticode/pkcs7.h"
#include "testing/fuzz/fuzz_input.h"

#include <wchar.h>

using namespace kdr::auth;
using kdrfuzz::inside;

namespace {

// What a result may point at.
struct Bounds {
    // A decoded pointer may lead into either range: raw bytes may stay in the input or be copied
    // behind the record, while texts and arrays are built by the decoder and so must lie in the
    // block.
    const uint8_t* input;
    size_t inputSize;
    const uint8_t* block;
    size_t blockSize;

    // An empty range passes whatever its pointer is, so a zero-length blob may carry null or a
    // stale address.
    bool holds(const void* p, size_t n) const {
        return n == 0 || inside(p, n, input, inputSize) || inside(p, n, block, blockSize);
    }
    // Touching the bytes lets the sanitizer see a pointer into freed or foreign memory too.
    void blob(const DerBlob& b) const {
        // Null with a nonzero count has to fail here, before the loop below would read through it.
        KDRFUZZ_CHECK(b.cb == 0 || b.pb);
        KDRFUZZ_CHECK(holds(b.pb, b.cb));
        // Volatile keeps the reads alive; without it the optimizer could drop the loop and the
        // sanitizer would see no access.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < b.cb; ++i) sink = sink ^ b.pb[i];
        (void)sink;
    }
    // The unused-bit count is the octet as found; a count of 8 or more clears the whole last octet.
    void bits(const DerBitBlob& b) const { blob(DerBlob{b.cb, b.pb}); }
    // Null is accepted as an absent text. A text that is present must end before the block does:
    // in a block of 100 bytes, a text at offset 90 has room for 10, and strnlen returning 10 means
    // no terminator was found.
    void text(const char* s) const {
        if (!s) return;
        // This has to come before the subtraction, which means nothing for a pointer outside the
        // block; it also leaves room at 1 or more.
        KDRFUZZ_CHECK(inside(s, 1, block, blockSize));
        const size_t room = blockSize - static_cast<size_t>(reinterpret_cast<const uint8_t*>(s) - block);
        KDRFUZZ_CHECK(strnlen(s, room) < room);
    }
    // The same rule as text(), counted in two-byte characters. Room is rounded down: 11 bytes left
    // give 5 characters, so the search stops before the odd last byte.
    void wide(const wchar_t* s) const {
        if (!s) return;
        KDRFUZZ_CHECK(inside(s, 2, block, blockSize));
        const size_t room = (blockSize - static_cast<size_t>(reinterpret_cast<const uint8_t*>(s) - block)) / 2;
        KDRFUZZ_CHECK(wcsnlen(s, room) < room);
    }
    // Checks that the elements lie in the block, then hands them one at a time to `each`, which
    // follows their own pointers. T must be the type the decoder stored, since the stride comes
    // from it.
    template <class T, class Each>
    void array(const DerArray& a, Each each) const {
        if (a.count == 0) return;
        // The product is taken in 64 bits so that a huge count cannot wrap where size_t has 32.
        // Once it is known to fit the block, the plain product in the next check is exact.
        KDRFUZZ_CHECK(a.elements && uint64_t(a.count) * sizeof(T) <= blockSize);
        KDRFUZZ_CHECK(inside(a.elements, a.count * sizeof(T), block, blockSize));
        for (uint32_t i = 0; i < a.count; ++i) each(static_cast<const T*>(a.elements)[i]);
    }

    void algorithm(const AlgorithmId& a) const {
        text(a.oid);
        blob(a.parameters);
    }
    void attribute(const Attribute& a) const {
        text(a.type);
        array<DerBlob>(a.values, [&](const DerBlob& b) { blob(b); });
    }
    void attributes(const DerArray& a) const { array<Attribute>(a, [&](const Attribute& x) { attribute(x); }); }
    void extension(const Extension& e) const {
        text(e.oid);
        blob(e.value);
    }
    void extensions(const DerArray& a) const { array<Extension>(a, [&](const Extension& e) { extension(e); }); }
    void blobs(const DerArray& a) const { array<DerBlob>(a, [&](const DerBlob& b) { blob(b); }); }
    void certInfo(const CertInfo& c) const {
        blob(c.serialNumber);
        algorithm(c.signatureAlgorithm);
        blob(c.issuer);
        blob(c.subject);
        algorithm(c.subjectPublicKey.algorithm);
        bits(c.subjectPublicKey.publicKey);
        bits(c.issuerUniqueId);
        bits(c.subjectUniqueId);
        extensions(c.extensions);
    }
    // The signer kind must be one of two values, but both identifier blobs are followed whichever
    // it is, so the one not in use must still be empty or valid.
    void signerInfo(const SignerInfo& s) const {
        KDRFUZZ_CHECK(s.signer.kind == SignerIdIssuerSerial || s.signer.kind == SignerIdKeyId);
        blob(s.signer.issuer);
        blob(s.signer.serialNumber);
        algorithm(s.digestAlgorithm);
        algorithm(s.digestEncryptionAlgorithm);
        blob(s.encryptedDigest);
        // The authenticated attributes stay one encoded blob here, while the unauthenticated ones
        // are already a decoded array and are walked.
        blob(s.authAttributes);
        attributes(s.unauthAttributes);
    }
    void signerInfos(const DerArray& a) const { array<SignerInfo>(a, [&](const SignerInfo& s) { signerInfo(s); }); }
    void contentInfo(const ContentInfo& c) const {
        text(c.contentType);
        blob(c.content);
    }
    // The whole struct must lie in the block before its text pointer is read; null means the link
    // is absent.
    void spcLink(const SpcLink* link) const {
        if (!link) return;
        KDRFUZZ_CHECK(inside(link, sizeof(SpcLink), block, blockSize));
        wide(link->text);
    }
    void rdn(const DerArray& a) const {
        array<RdnAttr>(a, [&](const RdnAttr& r) {
            text(r.type);
            blob(r.value.value);
        });
    }
    // Two levels of arrays: the elements of the outer one are themselves DerArray records, each
    // holding RdnAttr records.
    void name(const DerArray& a) const { array<DerArray>(a, [&](const DerArray& r) { rdn(r); }); }
    void ctl(const Ctl& c) const {
        blob(c.listId);
        blob(c.sequenceNumber);
        algorithm(c.subjectAlgorithm);
        array<CtlEntry>(c.entries, [&](const CtlEntry& e) {
            blob(e.subjectId);
            attributes(e.attributes);
        });
    }
};

using Check = void (*)(const Bounds&, const void* record);

// One table row: how to call a decoder and how to follow the pointers in what it returns.
// runRoutine depends on decode, recordSize and check describing the same record type.
struct Routine {
    DerDecodeRoutine decode;
    // The fixed part of the result; variable data is placed from this offset when the caller
    // presets the pointer.
    uint32_t recordSize;
    uint32_t presetOffset;  // the pointer a caller presets to the variable data, or kNone
    bool allocates;         // takes DerDecodeAllocate
    Check check;
};

// Zero cannot mean "no preset", because it is a real offset for rows whose record is a single
// pointer, such as derDecodeOid.
constexpr uint32_t kNone = 0xFFFFFFFFu;
#define AT(T, f) static_cast<uint32_t>(offsetof(T, f))
// Unchecked view of a record: the row has to name the type its decoder writes.
template <class T>
const T& as(const void* p) {
    return *static_cast<const T*>(p);
}

// Shared by decodeDigestInfo and decodeIndirectDigest, which yield the same record but differ in
// whether the caller presets a pointer.
void checkDigestInfo(const Bounds& b, const void* r) {
    auto& d = as<DigestInfo>(r);
    b.algorithm(d.digestAlgorithm), b.blob(d.digest);
}

// Inputs choose a row by its index, so inserting or reordering rows changes which decoder a saved
// input reaches. The low seven bits of the selector give 128 values, enough to reach the whole
// table while it has no more rows than that.
const Routine kRoutines[] = {
    {decodeCertInfo, sizeof(CertInfo), kNone, true, [](const Bounds& b, const void* r) { b.certInfo(as<CertInfo>(r)); }},
    {decodeCertEnvelope, sizeof(CertEnvelope), kNone, true,
     [](const Bounds& b, const void* r) {
         auto& e = as<CertEnvelope>(r);
         // The envelope leaves its three parts as raw blobs, the algorithm included, so there is
         // no oid text to check here.
         b.blob(e.toBeSigned), b.blob(e.signatureAlgorithm), b.blob(e.signature);
     }},
    {decodeSignedData, sizeof(SignedData), kNone, true,
     [](const Bounds& b, const void* r) {
         auto& s = as<SignedData>(r);
         b.blobs(s.certificates), b.blobs(s.crls), b.contentInfo(s.content), b.signerInfos(s.signerInfos);
     }},
    {decodeAuthenticodeSignedData, sizeof(AuthenticodeSignedData), kNone, true,
     [](const Bounds& b, const void* r) {
         auto& s = as<AuthenticodeSignedData>(r);
         b.algorithm(s.digestAlgorithm), b.blob(s.content), b.blobs(s.certificates), b.signerInfos(s.signerInfos);
     }},
    {decodeSignerInfo, sizeof(SignerInfo), AT(SignerInfo, signer.issuer.pb), true,
     [](const Bounds& b, const void* r) { b.signerInfo(as<SignerInfo>(r)); }},
    {decodeSignerInfos, sizeof(DerArray), AT(DerArray, elements), true,
     [](const Bounds& b, const void* r) { b.signerInfos(as<DerArray>(r)); }},
    {decodeContentInfo, sizeof(ContentInfo), AT(ContentInfo, contentType), true,
     [](const Bounds& b, const void* r) { b.contentInfo(as<ContentInfo>(r)); }},
    {decodeCtl, sizeof(Ctl), kNone, true, [](const Bounds& b, const void* r) { b.ctl(as<Ctl>(r)); }},
    {decodeName, sizeof(DerArray), AT(DerArray, elements), true,
     [](const Bounds& b, const void* r) { b.name(as<DerArray>(r)); }},
    {decodeAttributes, sizeof(DerArray), AT(DerArray, elements), true,
     [](const Bounds& b, const void* r) { b.attributes(as<DerArray>(r)); }},
    {decodeExtensions, sizeof(DerArray), AT(DerArray, elements), true,
     [](const Bounds& b, const void* r) { b.extensions(as<DerArray>(r)); }},
    {decodeUsageList, sizeof(DerArray), AT(DerArray, elements), true,
     [](const Bounds& b, const void* r) { b.array<char*>(as<DerArray>(r), [&](const char* s) { b.text(s); }); }},
    {decodeDigestInfo, sizeof(DigestInfo), AT(DigestInfo, digestAlgorithm.oid), true, checkDigestInfo},
    {decodeIndirectDigest, sizeof(DigestInfo), kNone, true, checkDigestInfo},
    {decodeIndirectData, sizeof(IndirectData), kNone, true,
     [](const Bounds& b, const void* r) {
         auto& d = as<IndirectData>(r);
         b.attribute(d.data), b.algorithm(d.digestAlgorithm), b.blob(d.digest);
     }},
    {decodeOpusInfo, sizeof(OpusInfo), kNone, true,
     [](const Bounds& b, const void* r) {
         auto& o = as<OpusInfo>(r);
         b.wide(o.programName), b.spcLink(o.moreInfo), b.spcLink(o.publisher);
     }},
    {decodePublicKeyInfo, sizeof(PublicKeyInfo), AT(PublicKeyInfo, algorithm.parameters.pb), true,
     [](const Bounds& b, const void* r) {
         auto& k = as<PublicKeyInfo>(r);
         b.algorithm(k.algorithm), b.bits(k.publicKey);
     }},
    {decodeRdnAttr, sizeof(RdnAttr), AT(RdnAttr, type), true,
     [](const Bounds& b, const void* r) {
         auto& a = as<RdnAttr>(r);
         b.text(a.type), b.blob(a.value.value);
     }},
    {derDecodeOctets, sizeof(DerBlob), AT(DerBlob, pb), true,
     [](const Bounds& b, const void* r) { b.blob(as<DerBlob>(r)); }},
    {derDecodeIntBlob, sizeof(DerBlob), AT(DerBlob, pb), true,
     [](const Bounds& b, const void* r) { b.blob(as<DerBlob>(r)); }},
    {derDecodeUnsignedInt, sizeof(DerBlob), AT(DerBlob, pb), true,
     [](const Bounds& b, const void* r) { b.blob(as<DerBlob>(r)); }},
    {derDecodeBits, sizeof(DerBitBlob), AT(DerBitBlob, pb), true,
     [](const Bounds& b, const void* r) { b.bits(as<DerBitBlob>(r)); }},
    {derDecodeNameValue, sizeof(NameValue), AT(NameValue, value.pb), true,
     [](const Bounds& b, const void* r) { b.blob(as<NameValue>(r).value); }},
    {derDecodeOid, sizeof(char*), 0, true, [](const Bounds& b, const void* r) { b.text(as<char*>(r)); }},
    {derDecodeExplicitBmp, sizeof(wchar_t*), 0, true,
     [](const Bounds& b, const void* r) { b.wide(as<wchar_t*>(r)); }},
    {derDecodeExplicitSpcLink, sizeof(SpcLink*), 0, true,
     [](const Bounds& b, const void* r) { b.spcLink(as<SpcLink*>(r)); }},
    {derDecodeTime, sizeof(FileTime), kNone, true, [](const Bounds&, const void*) {}},
    {derDecodeRsaPublicKey, RsaKeyBlobHeader, kNone, true, [](const Bounds&, const void*) {}},
    {derDecodeAnyBlob, sizeof(DerBlob), AT(DerBlob, pb), true,
     [](const Bounds& b, const void* r) { b.blob(as<DerBlob>(r)); }},
};

// One routine over the bytes in every mode.
void runRoutine(const Routine& r, const uint8_t* in, uint32_t length, uint32_t flags) {
    // The consumed count starts at an impossible value, so a decoder that succeeds without setting
    // it fails the check against length.
    uint32_t sized = 0, sizedConsumed = 0xFFFFFFFFu;
    // A null output asks for the size alone; this answer is the reference for the passes below.
    const bool sizes = r.decode(in, length, flags, nullptr, &sized, &sizedConsumed);
    if (sizes) KDRFUZZ_CHECK(sizedConsumed <= length);

    void* block = nullptr;
    uint32_t allocated = 0, allocConsumed = 0xFFFFFFFFu;
    // With DerDecodeAllocate the output argument is the address of a pointer that receives the
    // block, not a buffer.
    const bool allocates = r.decode(in, length, flags | DerDecodeAllocate, &block, &allocated, &allocConsumed);
    KDRFUZZ_CHECK(allocates == sizes);
    if (!allocates) {
        // A refusal must leave no block behind, as the caller would have nothing to tell it to
        // free one.
        KDRFUZZ_CHECK(block == nullptr);
        return;
    }
    KDRFUZZ_CHECK(block && allocated == sized && allocConsumed == sizedConsumed);
    KDRFUZZ_CHECK(allocated >= r.recordSize);
    // This must run before derFree, since the record and its texts live in the block.
    r.check(Bounds{in, length, static_cast<const uint8_t*>(block), allocated}, block);
    derFree(block);

    // The caller's buffer, exactly sized (the variable data where the caller preset it).
    std::unique_ptr<uint8_t[]> exact(new uint8_t[sized]);
    memset(exact.get(), 0, sized);
    if (r.presetOffset != kNone) {
        // The variable data starts right after the record: with a size of 40 and a record of 16,
        // the preset pointer leads to offset 16 and 24 bytes remain for it.
        uint8_t* extra = exact.get() + r.recordSize;
        // The pointer is copied as bytes because the buffer is only a byte array at this point.
        memcpy(exact.get() + r.presetOffset, &extra, sizeof(extra));
    }
    // Capacity on the way in, size used on the way out; both must equal the size first reported.
    uint32_t have = sized, filledConsumed = 0xFFFFFFFFu;
    KDRFUZZ_CHECK(r.decode(in, length, flags, exact.get(), &have, &filledConsumed));
    KDRFUZZ_CHECK(have == sized && filledConsumed == sizedConsumed);
    r.check(Bounds{in, length, exact.get(), sized}, exact.get());

    // One byte short is refused and told the size.
    if (sized > r.recordSize) {
        std::unique_ptr<uint8_t[]> small(new uint8_t[sized - 1]);
        memset(small.get(), 0, sized - 1);
        if (r.presetOffset != kNone) {
            uint8_t* extra = small.get() + r.recordSize;
            memcpy(small.get() + r.presetOffset, &extra, sizeof(extra));
        }
        uint32_t shortHave = sized - 1;
        // The null last argument also exercises a caller that does not ask for the consumed count.
        KDRFUZZ_CHECK(!r.decode(in, length, flags, small.get(), &shortHave, nullptr));
    }
}

// The steps of the trust check and the details readers over the bytes.
void runExtraction(const uint8_t* in, uint32_t length) {
    EmbeddedSignature parts;
    // The stricter parse, which also wants the digest, goes first; the second lets signatures
    // without a usable one still reach the steps below.
    if (parseEmbeddedSignature(in, length, true, &parts) || parseEmbeddedSignature(in, length, false, &parts)) {
        KDRFUZZ_CHECK(parts.outer && parts.signedData && parts.inner);
        const AuthenticodeSignedData& sd = *parts.signedData;
        auto* signers = static_cast<const SignerInfo*>(sd.signerInfos.elements);
        // Four signers at most, which bounds the work a single input can cause; the certificates
        // below have the same limit.
        for (uint32_t k = 0; k < sd.signerInfos.count && k < 4; ++k) {
            const SignerInfo& signer = signers[k];
            if (auto counter = findCounterSignature(signer.unauthAttributes)) {
                KDRFUZZ_CHECK(counter->signer.kind == SignerIdIssuerSerial || counter->signer.kind == SignerIdKeyId);
            }
            // The result is dropped: the call matters for the memory accesses it makes.
            decodeAuthAttributes(signer);
            wchar_t program[40], link[40];
            program[0] = link[0] = 0;
            if (readOpusInfo(signer, program, 40, link, 40)) {
                KDRFUZZ_CHECK(wcsnlen(program, 40) < 40 && wcsnlen(link, 40) < 40);
            }
            // One character of room can hold nothing but a terminator, so the cell must end up
            // either untouched or zero.
            wchar_t tiny[1] = {L'x'};
            readOpusInfo(signer, tiny, 1, nullptr, 0);
            KDRFUZZ_CHECK(tiny[0] == L'x' || tiny[0] == 0);
            nameDisplayText(signer.signer.issuer, program, 40);
        }
        auto* certs = static_cast<const DerBlob*>(sd.certificates.elements);
        for (uint32_t k = 0; k < sd.certificates.count && k < 4; ++k) {
            // Certificates are opened in two steps, envelope first and then its signed part. The
            // envelope stays in scope while info is used, and a certificate that fails either step
            // is skipped, not reported.
            auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, certs[k].pb, certs[k].cb);
            if (!envelope) continue;
            auto info = decodeAllocated<CertInfo>(decodeCertInfo, envelope->toBeSigned.pb, envelope->toBeSigned.cb);
            if (!info) continue;
            uint32_t usage = 0;
            getUsageFlags(*info, &usage);
            wchar_t text[24];
            if (nameDisplayText(info->subject, text, 24)) KDRFUZZ_CHECK(wcsnlen(text, 24) < 24);
        }
    }
    // Tried whether or not the bytes parsed as an embedded signature, as the two parsers are
    // separate entry points.
    if (auto catalog = parseCatalogSignedData(in, length)) {
        uint32_t size = 0;
        if (auto ctl = decodeCatalogCtl(*catalog, &size)) {
            // The list is decoded from the catalog's inner content, so that content, and not the
            // whole input, is the range its blobs may point into.
            Bounds{catalog->content.content.pb, catalog->content.content.cb, reinterpret_cast<const uint8_t*>(ctl.get()),
                   size}
                .ctl(*ctl);
        }
    }
    // A name straight from the bytes, into a buffer that only just holds a character.
    wchar_t two[2] = {L'x', L'x'};
    // Both cells start as 'x', so a success that wrote no terminator would be noticed.
    if (nameDisplayText(DerBlob{length, const_cast<uint8_t*>(in)}, two, 2)) KDRFUZZ_CHECK(two[1] == 0 || two[0] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit of 1 MiB also makes the later cast of the length to 32 bits exact.
    if (size > 1 << 20) return 0;
    kdrfuzz::Input in(data, size);
    // The first byte steers the run and the rest is the encoding: 0x85 sets the share-input flag,
    // picks row 5 (decodeSignerInfos) and, as 5 is below 8, runs the extraction as well.
    const uint8_t selector = in.byte();
    const std::vector<uint8_t> body = in.rest();
    // Exactly sized, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[body.size() ? body.size() : 1]);
    if (!body.empty()) memcpy(bytes.get(), body.data(), body.size());
    const uint32_t length = static_cast<uint32_t>(body.size());

    // The top bit chooses whether results may share the input, so both modes are reached for the
    // same row.
    const uint32_t flags = (selector & 0x80) ? DerDecodeShareInput : 0;
    const size_t count = sizeof(kRoutines) / sizeof(kRoutines[0]);
    // The remainder wraps large selectors round: with 29 rows, 30 picks row 1, decodeCertEnvelope.
    runRoutine(kRoutines[(selector & 0x7F) % count], bytes.get(), length, flags);
    // Extraction is limited to eight selector values, so the other inputs spend their time on a
    // single decoder.
    if ((selector & 0x7F) < 8) runExtraction(bytes.get(), length);
    return 0;
}
