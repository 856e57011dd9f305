// The DSA signature check itself, on a key given as big-endian byte strings.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kdr::integrity {

struct DsaPublicKey {
    const uint8_t* p;
    size_t pLength;
    const uint8_t* q;
    size_t qLength;
    const uint8_t* g;
    size_t gLength;
    const uint8_t* y;
    size_t yLength;
};

// True when signature (r || s, each as long as q's significant bytes) is a valid signature of the
// digest under key. The whole digest is the integer H (only H mod q matters). Never throws.
bool dsaVerifyDigest(const DsaPublicKey& key, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                     size_t signatureLength);

// Frees what the verifications kept of their keys (at the last detach).
void releasePreparedKeys();

// The code of the two-base power g^u1 y^u2 mod p: best is the AVX2 digit code where the processor has
// it (and p has 2 to 128 words), the Montgomery ring elsewhere; avx2 falls back to the ring where it
// cannot run. Process-wide, for tests and benchmarks that compare the codes.
enum class DsaPowerCode { best, ring, avx2 };
void selectDsaPowerCode(DsaPowerCode code);

}  // namespace kdr::integrity
