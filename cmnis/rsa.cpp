// RSA public operation with strict removal of PKCS#1 v1.5 block type 1 padding.
#include "kdrCmnIS.h"

#include <cstddef>
#include <cstring>

#include "cmnis/core/bignum.h"

namespace {

constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr size_t kMinPaddingBytes = 8;
// 00 01, the padding, the 00 separator.
constexpr size_t kMinBlockBytes = 2 + kMinPaddingBytes + 1;

static_assert(sizeof(RsaPublicKey) == 1026 && offsetof(RsaPublicKey, modulus) == 2 &&
                  offsetof(RsaPublicKey, exponent) == 514,
              "the record's layout is fixed");

// The key's modulus as its byte length and first byte, or 0 when the key cannot be used: a bit
// length outside 1..4096 or too short for the padding, bytes above the bit length, a zero top byte,
// an even modulus, an exponent that is even, below 3, or not below the modulus.
size_t usableModulusLength(const RsaPublicKey& key) {
    if (key.bits == 0 || key.bits > KDRIS_RSA_MAX_BITS) return 0;
    const size_t k = (key.bits + 7u) / 8u;
    const size_t skip = KDRIS_RSA_AREA - k;
    if (k < kMinBlockBytes) return 0;
    for (size_t i = 0; i < skip; ++i)
        if (key.modulus[i]) return 0;
    const uint8_t* n = key.modulus + skip;
    if (n[0] == 0 || (n[0] >> (key.bits - 8 * (k - 1))) != 0 || !(n[k - 1] & 1)) return 0;
    const uint8_t* e = key.exponent;
    if (!(e[KDRIS_RSA_AREA - 1] & 1)) return 0;
    const uint8_t three = 3;
    if (kdris::compareBigEndian(e, KDRIS_RSA_AREA, &three, 1) < 0) return 0;
    if (kdris::compareBigEndian(e, KDRIS_RSA_AREA, n, k) >= 0) return 0;
    return k;
}

// Where the data starts in the block: exactly 00 01, at least eight FF, one 00. 0 when it is not so.
size_t dataOffset(const uint8_t* block, size_t k) {
    if (block[0] != 0x00 || block[1] != 0x01) return 0;
    size_t i = 2;
    while (i < k && block[i] == 0xFF) ++i;
    if (i == k || block[i] != 0x00 || i - 2 < kMinPaddingBytes) return 0;
    return i + 1;
}

uint32_t decrypt(uint8_t* out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
                 const RsaPublicKey* key) {
    if (!out || !outLength || !key || (!in && inLength)) return kInvalidParameter;
    const size_t k = usableModulusLength(*key);
    if (!k) return kInvalidParameter;
    if (inLength == 0 || inLength > k) return kInvalidData;

    const uint8_t* n = key->modulus + (KDRIS_RSA_AREA - k);
    if (kdris::compareBigEndian(in, inLength, n, k) >= 0) return kInvalidData;
    const uint8_t* e = key->exponent;
    size_t eLength = KDRIS_RSA_AREA;
    while (eLength && *e == 0) {
        ++e;
        --eLength;
    }
    uint8_t block[kdris::kMaxModulusBytes];
    if (!kdris::powMod(in, inLength, e, eLength, n, k, block)) return kInvalidData;

    const size_t start = dataOffset(block, k);
    if (!start) return kInvalidData;
    const size_t length = k - start;
    const size_t capacity = *outLength ? *outLength : k;
    if (length > capacity) return kInsufficientBuffer;
    memcpy(out, block + start, length);
    *outLength = static_cast<uint32_t>(length);
    return 0;
}

}  // namespace

extern "C" uint32_t KDR_CALL RSAPublicDecrypt(uint8_t* out, uint32_t* outLength, const uint8_t* in,
                                              uint32_t inLength, const RsaPublicKey* key) {
    uint32_t rc = decrypt(out, outLength, in, inLength, key);
    if (rc && outLength) *outLength = 0;
    return rc;
}
