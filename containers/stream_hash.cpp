// The StreamHash exports: the handle's lock around the stream hashers.
#include "containers/stream_hash.h"

#include <stdlib.h>

#include <new>

#include "kdrCmnBS.h"

namespace {

constexpr unsigned long kNoTimeLimit = 0xFFFFFFFFul;

struct Held {
    explicit Held(StreamHashState* h) : h_(h) { h_->lock.wait(kNoTimeLimit); }
    ~Held() { h_->lock.release(); }
    StreamHashState* h_;
};

}  // namespace

extern "C" KDRBS_API StreamHashState* KDR_CALL StreamHashInit(void) {
    StreamHashState* h = new (std::nothrow) StreamHashState;
    // Dropping a handle whose lock could not be made lets the other exports wait on it untested.
    if (h && !h->lock.created()) {
        delete h;
        return nullptr;
    }
    return h;
}

// Null data fails even with length 0. After StreamHashGet has finished the digest, more data is
// ignored yet returns 1.
extern "C" KDRBS_API int KDR_CALL StreamHashAdd(StreamHashState* handle, const void* data, uint32_t length) {
    if (!handle || !data) return 0;
    if (!length) return 1;
    Held held(handle);
    try {
        return kdr::containers::addToStream(handle, static_cast<const uint8_t*>(data), length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Ends the stream; repeated calls give the same digest, each in a new malloc block the caller
// owns.
extern "C" KDRBS_API int KDR_CALL StreamHashGet(StreamHashState* handle, uint8_t** digest, uint32_t* length) {
    if (!handle || !digest || !length) return 0;
    Held held(handle);
    try {
        return kdr::containers::streamDigest(handle, digest, length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

extern "C" KDRBS_API void KDR_CALL StreamHashClose(StreamHashState* handle, uint8_t* digest) {
    if (handle) {
        // Waits out a call still holding the lock, which is released before the delete because it
        // lives inside the handle.
        handle->lock.wait(kNoTimeLimit);
        handle->lock.release();
        delete handle;
    }
    // Pairs with the malloc in streamDigest; a null handle still frees the digest.
    free(digest);
}
