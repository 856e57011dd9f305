/* kdrCmnIS RSA public-key operation for signature checks. */
#ifndef KDRIS_RSA_H
#define KDRIS_RSA_H
#include "entry.h"

#define KDRIS_RSA_MAX_BITS 4096u
#define KDRIS_RSA_AREA 512u

/* The public key: modulus and exponent big-endian, right-aligned in their areas, leading bytes zero.
 * 1026 bytes, no padding: bits at offset 0, modulus at 2, exponent at 514. */
typedef struct RsaPublicKey {
    uint16_t bits;                      /* modulus bit length, 16 to 4096 */
    uint8_t modulus[KDRIS_RSA_AREA];
    uint8_t exponent[KDRIS_RSA_AREA];
} RsaPublicKey;

/* Raises the signature in (inLength bytes, big-endian, at most the modulus length) to the public
 * exponent and removes PKCS#1 v1.5 block type 1 padding. The block must be exactly 00 01, at least
 * eight FF bytes, 00, then the data; the data is written to out and its length to *outLength.
 * *outLength on entry is the capacity of out, or 0 for "the modulus byte length", which always
 * suffices. Results: 0; 87 a null pointer or an unusable key (bits out of range, modulus bytes beyond
 * bits, even modulus, exponent below 3 or even, or not below the modulus); 13 the signature is not
 * below the modulus, its length is 0 or too long, or the padding is not exactly as above; 122 out
 * is too small. On any failure *outLength is 0 and out is untouched. */
KDRIS_ENTRY(uint32_t, RSAPublicDecrypt,
            (uint8_t* out, uint32_t* outLength, const uint8_t* in, uint32_t inLength,
             const RsaPublicKey* key),
            (out, outLength, in, inLength, key))

#endif
