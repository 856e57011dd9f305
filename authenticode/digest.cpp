/*
 * Wraps the hash functions of kdrCmnIS in objects behind one interface and uses them to check RSA
 * signatures. A traits struct adapts each hash to a common shape, and one class template adds the
 * state machine that enforces init, update, finish, then verify or result. Identifier text is
 * mapped to a kind by table lookup, and the kind indexes a factory table that yields an already
 * initialized object. The signature check rebuilds the key record from the decoded key blob, runs
 * the public operation and hands the recovered bytes to the finished digest for comparison. The
 * only shared mutable state is an atomic operation counter.
 */
#include "authenticode/digest.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "kdrCmnIS.h"

namespace kdr::auth {

namespace {

// A traits struct supplies the context type, the digest length, the DigestInfo octets that precede
// the digest, and three static calls of uniform signature. HashDigest relies on init returning 0
// for success.
struct Sha1Traits {
    using Context = KdrSha1Context;
    static constexpr uint32_t length = KDRIS_SHA1_LENGTH;
    static constexpr uint8_t prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                         0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    static uint32_t init(Context* c) { return sha1Init(c); }
    static void update(Context* c, const void* d, uint32_t n) { sha1Update(c, d, n); }
    static void final(Context* c, uint8_t* digest) { sha1Final(c, digest); }
};

struct Md5Traits {
    using Context = KdrMd5Context;
    static constexpr uint32_t length = KDRIS_MD5_LENGTH;
    static constexpr uint8_t prefix[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                         0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
    static uint32_t init(Context* c) { return MD5Init(c); }
    static void update(Context* c, const void* d, uint32_t n) { MD5Update(c, d, n); }
    // MD5Final takes the digest first, unlike the other finals; the wrapper hides the swapped
    // order from the template.
    static void final(Context* c, uint8_t* digest) { MD5Final(digest, c); }
};

struct Md2Traits {
    using Context = KdrMd2Context;
    static constexpr uint32_t length = KDRIS_MD2_LENGTH;
    static constexpr uint8_t prefix[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                         0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
    static uint32_t init(Context* c) { return md2_init(c); }
    static void update(Context* c, const void* d, uint32_t n) { md2_process(c, d, n); }
    static void final(Context* c, uint8_t* digest) { md2_done(c, digest); }
};

struct Sha256Traits {
    using Context = KdrSha256Context;
    static constexpr uint32_t length = KDRIS_SHA256_LENGTH;
    static constexpr uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    static uint32_t init(Context* c) { return sha256Init(c); }
    static void update(Context* c, const void* d, uint32_t n) { sha256Update(c, d, n); }
    static void final(Context* c, uint8_t* digest) { sha256Final(c, digest); }
};

struct Sha384Traits {
    using Context = KdrSha512Context;
    static constexpr uint32_t length = KDRIS_SHA384_LENGTH;
    static constexpr uint8_t prefix[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    static uint32_t init(Context* c) { return sha384Init(c); }
    static void update(Context* c, const void* d, uint32_t n) { sha384Update(c, d, n); }
    static void final(Context* c, uint8_t* digest) { sha384Final(c, digest); }
};

struct Sha512Traits {
    using Context = KdrSha512Context;
    static constexpr uint32_t length = KDRIS_SHA512_LENGTH;
    static constexpr uint8_t prefix[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    static uint32_t init(Context* c) { return sha512Init(c); }
    static void update(Context* c, const void* d, uint32_t n) { sha512Update(c, d, n); }
    static void final(Context* c, uint8_t* digest) { sha512Final(c, digest); }
};

// The inherited state_ starts as DigestCreated and moves through DigestInitialized and
// DigestUpdated to DigestFinished. Calls made in the wrong state return 0 and leave the object
// unchanged.
template <class Traits>
class HashDigest final : public DigestAlgorithm {
public:
    // The state moves only on success, so a new object whose init failed still refuses update.
    // Calling it again after finish starts a new computation and makes the old digest unavailable.
    uint32_t init() override {
        uint32_t rc = Traits::init(&context_);
        if (rc == 0) state_ = DigestInitialized;
        return rc;
    }
    int update(const void* data, uint32_t length) override {
        // Data after finish is refused, because the context has already been finalized.
        if (state_ != DigestInitialized && state_ != DigestUpdated) return 0;
        Traits::update(&context_, data, length);
        state_ = DigestUpdated;
        return 1;
    }
    // The length picks the form to compare. For SHA-1, 20 bytes are compared as the bare digest,
    // and 35 bytes (15 of prefix plus 20) as DigestInfo if the caller allows it; any other length
    // fails, so trailing bytes are not tolerated.
    int verify(const uint8_t* bytes, uint32_t length, int allowDigestInfo) override {
        if (state_ != DigestFinished || !bytes) return 0;
        if (length == Traits::length) return memcmp(bytes, digest_, Traits::length) == 0;
        constexpr uint32_t prefixLength = sizeof(Traits::prefix);
        if (allowDigestInfo && length == prefixLength + Traits::length)
            return memcmp(bytes, Traits::prefix, prefixLength) == 0 &&
                   memcmp(bytes + prefixLength, digest_, Traits::length) == 0;
        return 0;
    }
    int finish() override {
        // Repeating finish is harmless: the digest is kept and the context is not finalized twice.
        if (state_ == DigestFinished) return 1;
        // At least one update is required, so empty content needs an update call with length 0
        // before finish succeeds.
        if (state_ != DigestUpdated) return 0;
        Traits::final(&context_, digest_);
        state_ = DigestFinished;
        return 1;
    }
    // Hands out a pointer into this object, not a copy: it must not outlive the object, and a
    // later init and finish overwrite the bytes.
    int result(const uint8_t** digest, uint32_t* length) override {
        if (state_ != DigestFinished || !digest || !length) return 0;
        *digest = digest_;
        *length = Traits::length;
        return 1;
    }

private:
    typename Traits::Context context_{};
    uint8_t digest_[Traits::length]{};
};

using Sha1Digest = HashDigest<Sha1Traits>;
using Md5Digest = HashDigest<Md5Traits>;
using Md2Digest = HashDigest<Md2Traits>;

DigestAlgorithm* makeSha1() { return new (std::nothrow) Sha1Digest; }
DigestAlgorithm* makeMd5() { return new (std::nothrow) Md5Digest; }
DigestAlgorithm* makeMd2() { return new (std::nothrow) Md2Digest; }
DigestAlgorithm* makeSha256() { return new (std::nothrow) HashDigest<Sha256Traits>; }
DigestAlgorithm* makeSha384() { return new (std::nothrow) HashDigest<Sha384Traits>; }
DigestAlgorithm* makeSha512() { return new (std::nothrow) HashDigest<Sha512Traits>; }

// Kinds that have an object, by code; the unsupported kind has none.
DigestAlgorithm* (*const factories[])() = {makeSha1, makeMd5, makeMd2, nullptr, makeSha256, makeSha384, makeSha512};

// Plain digest and digest-with-RSA identifiers, in the order they are compared.
const struct {
    const char* oid;
    uint32_t kind;
} identifiers[] = {
    {"1.3.14.3.2.26", DigestSha1},      {"1.3.14.3.2.29", DigestSha1},     {"1.2.840.113549.1.1.5", DigestSha1},
    {"1.3.14.3.2.18", DigestSha1},      {"1.3.14.3.2.15", DigestSha1},     {"1.2.840.113549.2.5", DigestMd5},
    {"1.2.840.113549.1.1.4", DigestMd5}, {"1.3.14.3.2.25", DigestMd5},     {"1.3.14.3.2.3", DigestMd5},
    {"1.2.840.113549.2.2", DigestMd2},  {"1.2.840.113549.1.1.2", DigestMd2}, {"1.3.14.3.2.24", DigestMd2},
    {"1.3.14.7.2.3.1", DigestMd2},      {"1.3.14.7.2.2.1", DigestMd2},
};

// What the modern rules add: the SHA-2 digests and their ...WithRSAEncryption identifiers.
const struct {
    const char* oid;
    uint32_t kind;
} modernIdentifiers[] = {
    {"2.16.840.1.101.3.4.2.1", DigestSha256}, {"1.2.840.113549.1.1.11", DigestSha256},
    {"2.16.840.1.101.3.4.2.2", DigestSha384}, {"1.2.840.113549.1.1.12", DigestSha384},
    {"2.16.840.1.101.3.4.2.3", DigestSha512}, {"1.2.840.113549.1.1.13", DigestSha512},
};

std::atomic<uint32_t> g_rsaOperations{0};

constexpr char rsaEncryption[] = "1.2.840.113549.1.1.1";

}  // namespace

// Compares the whole dotted text exactly. Null and unknown identifiers both give
// DigestUnsupported.
uint32_t digestKindFromOid(const char* text) {
    if (!text) return DigestUnsupported;
    for (const auto& id : identifiers)
        if (strcmp(text, id.oid) == 0) return id.kind;
    return DigestUnsupported;
}

uint32_t digestKindFromOidModern(const char* text) {
    uint32_t kind = digestKindFromOid(text);
    // A classic match wins, so 1.3.14.3.2.26 returns DigestSha1 here while 2.16.840.1.101.3.4.2.1
    // goes on to the second table. The null test keeps strcmp below from receiving a null pointer.
    if (kind != DigestUnsupported || !text) return kind;
    for (const auto& id : modernIdentifiers)
        if (strcmp(text, id.oid) == 0) return id.kind;
    return DigestUnsupported;
}

DigestPtr createDigest(uint32_t kind) {
    // The kind is the index, so the factory table must follow the order of DigestKind. Kind 3 hits
    // the null entry and kind 7 is past the end; both give null.
    if (kind >= sizeof(factories) / sizeof(factories[0]) || !factories[kind]) return nullptr;
    DigestPtr digest(factories[kind]());
    // Covers a failed allocation as well as a failed init; in the latter case the owner deletes
    // the object. Callers therefore receive null or an object ready for update.
    if (!digest || digest->init() != 0) return nullptr;
    return digest;
}

DigestPtr createDigestForOid(const char* text) { return createDigest(digestKindFromOid(text)); }

DigestPtr createDigestForOid(const char* text, DigestRules rules) {
    return createDigest(rules == DigestRules::Modern ? digestKindFromOidModern(text) : digestKindFromOid(text));
}

bool rsaSignatureFits(const char* encryptionOid, uint32_t digestKind) {
    // The unsupported kind must be refused first, or plain rsaEncryption, which names no digest,
    // would accept it.
    if (!encryptionOid || digestKind == DigestUnsupported) return false;
    if (strcmp(encryptionOid, rsaEncryption) == 0) return true;
    // The combined identifiers name their digest; it must be the signer's. Those without RSA (DSA,
    // ECDSA) are not in the tables and give no kind.
    static const char* const withRsa[] = {"1.2.840.113549.1.1.2", "1.2.840.113549.1.1.4", "1.2.840.113549.1.1.5",
                                          "1.3.14.3.2.29",        "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12",
                                          "1.2.840.113549.1.1.13"};
    // The separate list is needed because the identifier tables also hold plain digests:
    // 1.3.14.3.2.26 has a kind but names no signature, and ends in false. 1.2.840.113549.1.1.11
    // fits DigestSha256 and nothing else.
    for (const char* id : withRsa)
        if (strcmp(encryptionOid, id) == 0) return digestKindFromOidModern(encryptionOid) == digestKind;
    return false;
}

bool isRsaKey(const PublicKeyInfo& key) { return key.algorithm.oid && strcmp(key.algorithm.oid, rsaEncryption) == 0; }

uint32_t rsaOperationCount() { return g_rsaOperations.load(); }

// The digest must be finished beforehand; otherwise the RSA operation still runs and the final
// verify returns 0.
int verifyRsaSignature(DigestAlgorithm* digest, const DerBlob* signature, const PublicKeyInfo* publicKey) {
    if (!digest || !signature || !publicKey || !signature->pb || !publicKey->publicKey.pb) return 0;
    auto blob = decodeAllocated<uint8_t>(derDecodeRsaPublicKey, publicKey->publicKey.pb, publicKey->publicKey.cb);
    if (!blob) return 0;
    uint32_t bits, exponent;
    // The bit length sits at offset 12 of the blob header and the exponent at 16; memcpy reads
    // them without assuming alignment.
    memcpy(&bits, blob.get() + 12, 4);
    memcpy(&exponent, blob.get() + 16, 4);
    // Must come before the copy loop, whose count derives from this value, and it keeps the key
    // within the size for which the output buffer is dimensioned.
    if (bits == 0 || bits > KDRIS_RSA_MAX_BITS) return 0;
    uint32_t bytes = bits / 8;
    RsaPublicKey keyRecord;
    // The numbers are right-aligned in their areas, so the octets in front of them have to be
    // zero.
    memset(&keyRecord, 0, sizeof(keyRecord));
    RsaPublicKey* key = &keyRecord;
    key->bits = static_cast<uint16_t>(bits);
    // The blob holds the modulus least significant octet first; the key wants it big-endian.
    const uint8_t* modulus = blob.get() + RsaKeyBlobHeader;
    // Reverses while copying: for a 2048-bit key, modulus[0] goes to the last octet of the area
    // and modulus[255] to the one 255 places before it.
    for (uint32_t k = 0; k < bytes; ++k) key->modulus[KDRIS_RSA_AREA - 1 - k] = modulus[k];
    // The exponent fills the last four octets the same way: 65537 becomes 00 01 00 01.
    for (int k = 0; k < 4; ++k) key->exponent[KDRIS_RSA_AREA - 1 - k] = static_cast<uint8_t>(exponent >> (8 * k));
    uint8_t output[KDRIS_RSA_MAX_BITS / 8];
    uint32_t outputLength = 0;
    // Counted before the call, so failed operations are included while inputs rejected above are
    // not. Relaxed order is enough because the counter guards no other data.
    g_rsaOperations.fetch_add(1, std::memory_order_relaxed);
    if (RSAPublicDecrypt(output, &outputLength, signature->pb, signature->cb, key) != 0) return 0;
    // Allows both forms, the bare digest and its DigestInfo encoding, and the recovered length has
    // to match one of them exactly.
    return digest->verify(output, outputLength, 1);
}

}  // namespace kdr::auth
