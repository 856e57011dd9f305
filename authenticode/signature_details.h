// What the signature-details verifier shares with the catalog lookup.
#pragma once

#include <stdint.h>

#include "kdrbs/sign_reason.h"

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

// The modern rules' side of one GetFileSignDetails call under KDR_SIGN_MODERN. The checks the container
// calls back run on the caller's thread inside checkSignature, so the call is found through the
// context it was made for.
struct ModernCall {
    const containers::SignedContainer* context = nullptr;
    uint32_t containerKind = 0;
    bool embeddedSeen = false;  // an embedded signature was handed to the check
    uint32_t embeddedReason = KDR_SIGN_REASON_NONE;  // of the first one refused
    bool catalogSeen = false;  // the catalog lookup ran
    uint32_t catalogReason = KDR_SIGN_REASON_NONE;
    bool inCatalog = false;  // digests made now cover what the catalog lists
    // Digests of kinds other than SHA-1 (the context keeps that one), one per kind and phase.
    struct Cached {
        uint32_t kind;
        uint32_t length;
        bool forCatalog;
        uint8_t bytes[64];
    } cached[6];
    uint32_t cachedCount = 0;
};

// The modern call made for `context`, null under the default rules.
ModernCall* modernCallOf(const containers::SignedContainer& context);

// The file's Authenticode digest of `kind` (DigestSha1, DigestSha256, ...) under the modern rules:
// at most `capacity` bytes into `out`, and their count; 0 when it cannot be computed. Each kind is
// hashed once a call (an installer database's catalog digest, over the whole file, apart from its
// embedded one, over the storage tree).
uint32_t modernFileDigest(containers::SignedContainer& context, uint32_t kind, uint8_t* out, uint32_t capacity);

}  // namespace kdr::auth
