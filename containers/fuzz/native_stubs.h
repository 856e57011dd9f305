// What the container cores call outside themselves, for their native builds: the digest objects and
// the signature verifier are other cores, so the targets record what reaches them instead.
#pragma once

#include <stdint.h>

#include <vector>

#include "authenticode/digest.h"

namespace kdrfuzz {

// A digest object that keeps the bytes it was fed, so that a target can compare exactly what two
// ways of hashing fed. createDigest makes one of these for every kind.
class RecordingDigest final : public kdr::auth::DigestAlgorithm {
public:
    RecordingDigest() { init(); }
    uint32_t init() override;
    int update(const void* data, uint32_t length) override;
    int verify(const uint8_t*, uint32_t, int) override { return 0; }
    int finish() override;
    int result(const uint8_t** digest, uint32_t* length) override;

    std::vector<uint8_t> fed;
};

// The signature blobs handed to the verifier since the last reset, copied, and what it answers.
struct VerifierCalls {
    std::vector<std::vector<uint8_t>> blobs;
    uint32_t catalogLookups = 0;
    int answer = 0;
};
VerifierCalls& verifierCalls();

}  // namespace kdrfuzz
