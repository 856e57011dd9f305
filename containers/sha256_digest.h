// A SHA-256 digest object over kdrCmnIS, for the tests and kdrtool only: the library's digest family
// refuses SHA-256, but files signed with it are compared with other tools through hashContent, which
// takes any digest object. Not part of the library.
#pragma once

#include <string.h>

#include "authenticode/digest.h"
#include "kdrCmnIS.h"

namespace kdr::containers {

class Sha256Digest final : public kdr::auth::DigestAlgorithm {
public:
    Sha256Digest() { init(); }
    uint32_t init() override {
        uint32_t rc = sha256Init(&context_);
        if (rc == 0) state_ = kdr::auth::DigestInitialized;
        return rc;
    }
    int update(const void* data, uint32_t length) override {
        if (state_ != kdr::auth::DigestInitialized && state_ != kdr::auth::DigestUpdated) return 0;
        sha256Update(&context_, data, length);
        state_ = kdr::auth::DigestUpdated;
        return 1;
    }
    int verify(const uint8_t* bytes, uint32_t length, int) override {
        return state_ == kdr::auth::DigestFinished && bytes && length == sizeof digest_ &&
               memcmp(bytes, digest_, sizeof digest_) == 0;
    }
    int finish() override {
        if (state_ == kdr::auth::DigestFinished) return 1;
        if (state_ != kdr::auth::DigestUpdated) return 0;
        sha256Final(&context_, digest_);
        state_ = kdr::auth::DigestFinished;
        return 1;
    }
    int result(const uint8_t** digest, uint32_t* length) override {
        if (state_ != kdr::auth::DigestFinished || !digest || !length) return 0;
        *digest = digest_;
        *length = sizeof digest_;
        return 1;
    }

private:
    KdrSha256Context context_{};
    uint8_t digest_[KDRIS_SHA256_LENGTH]{};
};

}  // namespace kdr::containers
