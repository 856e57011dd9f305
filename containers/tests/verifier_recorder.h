// Stand-ins for the signature-details verifier's two operations, defined in this test program so that
// the container tests see what checkSignature hands over (the library's own definitions then stay
// out of the link: nothing here refers to the rest of their object).
#pragma once

#include <stdint.h>

#include <vector>

namespace ctest {

struct VerifierCalls {
    int embeddedAnswer = 0;        // what verifyEmbeddedSignature answers
    int catalogAnswer = 0;         // what verifyByCatalog answers
    bool catalogHashes = true;     // verifyByCatalog computes the SHA-1 file digest through hashContent
    int catalogCalls = 0;
    std::vector<std::vector<uint8_t>> blobs;  // every blob handed to verifyEmbeddedSignature
};

// Cleared by each call of resetVerifier.
VerifierCalls& verifier();
void resetVerifier();

}  // namespace ctest
