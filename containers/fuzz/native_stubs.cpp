/*
 * Records the bytes the container code hands to its digest and verifier, so that a fuzz target can
 * compare them afterwards. The digest goes from initialized through updated to finished, and its
 * result is the fed bytes themselves. The verifier functions write to one shared record that
 * outlives each input, so a target clears it before a check.
 */
#include "containers/fuzz/native_stubs.h"

#include <string.h>

#include "containers/byte_source.h"
#include "containers/signed_container.h"

namespace kdrfuzz {

uint32_t RecordingDigest::init() {
    fed.clear();
    state_ = kdr::auth::DigestInitialized;
    return 0;
}

int RecordingDigest::update(const void* data, uint32_t length) {
    if (state_ != kdr::auth::DigestInitialized && state_ != kdr::auth::DigestUpdated) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    fed.insert(fed.end(), p, p + length);
    state_ = kdr::auth::DigestUpdated;
    return 1;
}

int RecordingDigest::finish() {
    if (state_ == kdr::auth::DigestFinished) return 1;
    // Finishing needs at least one update, though one of zero bytes is enough, since it still
    // moves the state on.
    if (state_ != kdr::auth::DigestUpdated) return 0;
    state_ = kdr::auth::DigestFinished;
    return 1;
}

int RecordingDigest::result(const uint8_t** digest, uint32_t* length) {
    if (state_ != kdr::auth::DigestFinished || !digest || !length) return 0;
    // An empty vector's data() may be null; this keeps the pointer non-null at length 0. Otherwise
    // the result points into fed and lasts only until fed changes.
    static const uint8_t none = 0;
    *digest = fed.empty() ? &none : fed.data();
    *length = static_cast<uint32_t>(fed.size());
    return 1;
}

VerifierCalls& verifierCalls() {
    static VerifierCalls calls;
    return calls;
}

}  // namespace kdrfuzz

namespace kdr::containers {

// Native builds have no files; the targets set the containers' input.
std::unique_ptr<ByteSource> sourceOverFile(CGenericFile*) { return nullptr; }

}  // namespace kdr::containers

namespace kdr::auth {

DigestPtr createDigest(uint32_t) { return DigestPtr(new kdrfuzz::RecordingDigest); }

int verifyEmbeddedSignature(kdr::containers::SignedContainer&, const uint8_t* blob, uint32_t size) {
    kdrfuzz::verifierCalls().blobs.emplace_back(blob, blob + size);
    return kdrfuzz::verifierCalls().answer;
}

int verifyByCatalog(kdr::containers::SignedContainer&) {
    ++kdrfuzz::verifierCalls().catalogLookups;
    return 0;
}

// The DER shape is the DER core's to check; a SEQUENCE tag stands in for it.
bool isSignatureEntry(const uint8_t* blob, uint32_t size) { return size >= 2 && blob[0] == 0x30; }

}  // namespace kdr::auth
