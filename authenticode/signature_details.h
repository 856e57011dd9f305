// What the signature-details verifier shares with the catalog lookup.
#pragma once

#include <stdint.h>

namespace kdr::containers {
class SignedContainer;
}

namespace kdr::auth {

// The context's file digest for the algorithm `oid`: reused when the context holds one of that kind,
// else computed through the container's hashContent. A SHA-1 digest is also handed to a caller that
// asked for it (flag 0x20), once. false when the algorithm is unsupported or hashing failed.
bool computeFileDigest(containers::SignedContainer& context, const char* oid);

// Digest updates made by computeFileDigest's digest objects in this process (read by the tests, to
// see that a details-only request hashes nothing).
uint32_t fileDigestUpdateCount();

}  // namespace kdr::auth
