#include "containers/tests/verifier_recorder.h"

#include <string.h>

#include "containers/signed_container.h"

namespace ctest {

VerifierCalls& verifier() {
    static VerifierCalls calls;
    return calls;
}

void resetVerifier() { verifier() = VerifierCalls(); }

}  // namespace ctest

namespace kdr::auth {

int verifyEmbeddedSignature(kdr::containers::SignedContainer&, const uint8_t* blob, uint32_t size) {
    ctest::verifier().blobs.emplace_back(blob, blob + size);
    return ctest::verifier().embeddedAnswer;
}

int verifyByCatalog(kdr::containers::SignedContainer& c) {
    ctest::VerifierCalls& v = ctest::verifier();
    ++v.catalogCalls;
    if (v.catalogHashes) {
        c.digestObject = createDigest(DigestSha1);
        const uint8_t* out;
        uint32_t n;
        if (c.hashContent() && c.digestObject->finish() && c.digestObject->result(&out, &n)) {
            c.discardDigest();
            c.digest = new uint8_t[n];
            memcpy(c.digest, out, n);
            c.digestLength = n;
            c.digestKind = DigestSha1;
        }
        c.digestObject.reset();
    }
    return v.catalogAnswer;
}

}  // namespace kdr::auth
