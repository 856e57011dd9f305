// The digest entries: argument checks and the caller's context areas, over the hash cores.
#include "kdrCmnIS.h"

#include "cmnis/core/digests.h"
#include "cmnis/core/sha512.h"

namespace {

// What the entries return when they refuse their pointers; success is 0.
constexpr uint32_t kInvalidParameter = 87;

// The entries use the caller's context area directly as the core's state, so a size that drifts
// apart must stop the build rather than let a core write past the area.
static_assert(sizeof(KdrMd5Context) == 88 && sizeof(KdrSha1Context) == 104 && sizeof(KdrMd2Context) == 84);
static_assert(sizeof(kdris::Md5State) == sizeof(KdrMd5Context));
// SHA-1's area may be larger than its state, so this is the one size check that is not an
// equality.
static_assert(sizeof(kdris::Sha1State) <= sizeof(KdrSha1Context));
static_assert(sizeof(kdris::Sha256State) == sizeof(KdrSha256Context));
static_assert(sizeof(kdris::Md2State) == sizeof(KdrMd2Context));
static_assert(sizeof(kdris::Sha512State) == sizeof(KdrSha512Context));

// A null pointer is refused only when bytes are claimed behind it; null with length 0 is an empty
// piece and goes on to the feed.
bool badData(const void* data, uint32_t length) {
    return !data && length;
}

// How each algorithm starts, takes data and finishes, in one shape for the entries below.
struct Md5 {
    using State = kdris::Md5State;
    static void start(State& s) { kdris::md5Start(s); }
    static void feed(State& s, const void* p, uint32_t n) { kdris::blockHashFeed(s, p, n, kdris::md5Blocks); }
    static void finish(State& s, uint8_t* d) { kdris::md5Finish(s, d); }
};

// sha1Blocks() is a call that returns the block function to use, unlike md5Blocks above, which is
// passed itself. Feed and finish each ask for it, so both must get code that works on the same
// state layout.
struct Sha1 {
    using State = kdris::Sha1State;
    static void start(State& s) { kdris::sha1Start(s); }
    static void feed(State& s, const void* p, uint32_t n) { kdris::blockHashFeed(s, p, n, kdris::sha1Blocks()); }
    static void finish(State& s, uint8_t* d) { kdris::sha1Finish(s, d, kdris::sha1Blocks()); }
};

struct Sha256 {
    using State = kdris::Sha256State;
    static void start(State& s) { kdris::sha256Start(s); }
    static void feed(State& s, const void* p, uint32_t n) { kdris::blockHashFeed(s, p, n, kdris::sha256Blocks()); }
    static void finish(State& s, uint8_t* d) { kdris::sha256Finish(s, d, kdris::sha256Blocks()); }
};

struct Sha512 {
    using State = kdris::Sha512State;
    static void start(State& s) { kdris::sha512Start(s); }
    static void feed(State& s, const void* p, uint32_t n) { kdris::sha512Feed(s, p, n); }
    static void finish(State& s, uint8_t* d) { kdris::sha512Finish(s, d); }
};

// Shares its state type and feed with Sha512; only start and finish differ. The state does not
// record which start ran, so a context begun here must also be finished here, or the digest has
// the wrong length and initial values.
struct Sha384 {
    using State = kdris::Sha512State;
    static void start(State& s) { kdris::sha384Start(s); }
    static void feed(State& s, const void* p, uint32_t n) { kdris::sha512Feed(s, p, n); }
    static void finish(State& s, uint8_t* d) { kdris::sha384Finish(s, d); }
};

struct Md2 {
    using State = kdris::Md2State;
    static void start(State& s) { kdris::md2Start(s); }
    static void feed(State& s, const void* p, uint32_t n) { kdris::md2Feed(s, p, n); }
    static void finish(State& s, uint8_t* d) { kdris::md2Finish(s, d); }
};

// A view of the caller's memory, not a copy: progress between calls lives only in the caller's
// context. A is named by the caller, and Context is deduced from the pointer.
template <typename A, typename Context>
typename A::State& stateOf(Context* ctx) {
    return *reinterpret_cast<typename A::State*>(ctx);
}

// Must succeed before the first update, because update and final take the context's contents as
// they find them and check only pointers.
template <typename A, typename Context>
uint32_t init(Context* ctx) {
    if (!ctx) return kInvalidParameter;
    A::start(stateOf<A>(ctx));
    return 0;
}

template <typename A, typename Context>
uint32_t update(Context* ctx, const void* data, uint32_t length) {
    // The check comes before the feed, so a refused piece leaves the context as it was and hashing
    // can go on.
    if (!ctx || badData(data, length)) return kInvalidParameter;
    A::feed(stateOf<A>(ctx), data, length);
    return 0;
}

// The room behind digest cannot be checked here; it must hold the algorithm's full digest, such as
// 48 bytes for SHA-384 or 64 for SHA-512.
template <typename A, typename Context>
uint32_t final(Context* ctx, uint8_t* digest) {
    if (!ctx || !digest) return kInvalidParameter;
    A::finish(stateOf<A>(ctx), digest);
    return 0;
}

// Runs start, feed and finish on a state of its own, so no context is needed. Arguments are
// checked first, so a refusal leaves the digest buffer unwritten.
template <typename A>
uint32_t oneShot(const void* data, uint32_t length, uint8_t* digest) {
    if (!digest || badData(data, length)) return kInvalidParameter;
    typename A::State s;
    A::start(s);
    A::feed(s, data, length);
    A::finish(s, digest);
    return 0;
}

}  // namespace

extern "C" {

uint32_t KDR_CALL mdaGenerate(const void* data, uint32_t length, uint8_t* digest) {
    return oneShot<Md5>(data, length, digest);
}
uint32_t KDR_CALL MD5Init(KdrMd5Context* ctx) { return init<Md5>(ctx); }
uint32_t KDR_CALL MD5Update(KdrMd5Context* ctx, const void* data, uint32_t length) {
    return update<Md5>(ctx, data, length);
}
// The digest comes first here, unlike in the other final entries, so the arguments are swapped on
// the way to the template.
uint32_t KDR_CALL MD5Final(uint8_t* digest, KdrMd5Context* ctx) { return final<Md5>(ctx, digest); }

uint32_t KDR_CALL sha1Init(KdrSha1Context* ctx) { return init<Sha1>(ctx); }
uint32_t KDR_CALL sha1Update(KdrSha1Context* ctx, const void* data, uint32_t length) {
    return update<Sha1>(ctx, data, length);
}
uint32_t KDR_CALL sha1Final(KdrSha1Context* ctx, uint8_t* digest) { return final<Sha1>(ctx, digest); }

uint32_t KDR_CALL sha256GenerateHash(const void* data, uint32_t length, uint8_t* digest) {
    return oneShot<Sha256>(data, length, digest);
}
uint32_t KDR_CALL sha256Init(KdrSha256Context* ctx) { return init<Sha256>(ctx); }
uint32_t KDR_CALL sha256Update(KdrSha256Context* ctx, const void* data, uint32_t length) {
    return update<Sha256>(ctx, data, length);
}
uint32_t KDR_CALL sha256Final(KdrSha256Context* ctx, uint8_t* digest) { return final<Sha256>(ctx, digest); }

// The SHA-384 entries take the SHA-512 context type, so the compiler will not notice a context
// started here and passed to sha512Final.
uint32_t KDR_CALL sha384Init(KdrSha512Context* ctx) { return init<Sha384>(ctx); }
uint32_t KDR_CALL sha384Update(KdrSha512Context* ctx, const void* data, uint32_t length) {
    return update<Sha384>(ctx, data, length);
}
uint32_t KDR_CALL sha384Final(KdrSha512Context* ctx, uint8_t* digest) { return final<Sha384>(ctx, digest); }

uint32_t KDR_CALL sha512Init(KdrSha512Context* ctx) { return init<Sha512>(ctx); }
uint32_t KDR_CALL sha512Update(KdrSha512Context* ctx, const void* data, uint32_t length) {
    return update<Sha512>(ctx, data, length);
}
uint32_t KDR_CALL sha512Final(KdrSha512Context* ctx, uint8_t* digest) { return final<Sha512>(ctx, digest); }

uint32_t KDR_CALL md2_init(KdrMd2Context* ctx) { return init<Md2>(ctx); }
uint32_t KDR_CALL md2_process(KdrMd2Context* ctx, const void* data, uint32_t length) {
    return update<Md2>(ctx, data, length);
}
uint32_t KDR_CALL md2_done(KdrMd2Context* ctx, uint8_t* digest) { return final<Md2>(ctx, digest); }

}  // extern "C"
