// Placeholder until the signature-details verifier exists: nothing verifies.
#include "containers/signed_container.h"

namespace kdr::auth {

int verifyEmbeddedSignature(kdr::containers::SignedContainer&, const uint8_t*, uint32_t) { return 0; }

int verifyByCatalog(kdr::containers::SignedContainer&) { return 0; }

}  // namespace kdr::auth
