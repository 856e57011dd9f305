// Placeholder until the container classes exist: every file is unrecognised and no container is made.
#include "containers/signed_container.h"

namespace kdr::containers {

SignedContainer::~SignedContainer() { delete[] digest; }

int SignedContainer::hashRange(uint64_t, uint64_t) { return 0; }

void SignedContainer::discardDigest() {
    delete[] digest;
    digest = nullptr;
    digestLength = 0;
    digestKind = kdr::auth::DigestUnsupported;
}

bool detectContainerKind(CGenericFile* file, bool resultWhenUnrecognised, uint32_t* kind) {
    if (!file || !kind) return false;
    *kind = KindFlat;
    return resultWhenUnrecognised;
}

SignedContainer* createContainer(uint32_t) { return nullptr; }

}  // namespace kdr::containers
