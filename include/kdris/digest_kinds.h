/* The three file digests of kdrCmnIS behind one shape, chosen by name ("md5", "sha1", "sha256"), for
 * C++ callers that let the user pick the digest (kdrtool, the benchmarks). */
#ifndef KDRIS_DIGEST_KINDS_H
#define KDRIS_DIGEST_KINDS_H
#include "digest.h"

#ifdef __cplusplus
#include <cwchar>

namespace kdris {

union DigestContext {
    KdrMd5Context md5;
    KdrSha1Context sha1;
    KdrSha256Context sha256;
};

struct DigestKind {
    const wchar_t* name;
    uint32_t length; /* digest bytes, at most 32 */
    void (*init)(DigestContext* ctx);
    void (*update)(DigestContext* ctx, const void* data, uint32_t length);
    void (*final)(DigestContext* ctx, uint8_t* digest);
};

inline constexpr DigestKind kDigestKinds[] = {
    {L"md5", 16, [](DigestContext* c) { MD5Init(&c->md5); },
     [](DigestContext* c, const void* p, uint32_t n) { MD5Update(&c->md5, p, n); },
     [](DigestContext* c, uint8_t* d) { MD5Final(d, &c->md5); }},
    {L"sha1", 20, [](DigestContext* c) { sha1Init(&c->sha1); },
     [](DigestContext* c, const void* p, uint32_t n) { sha1Update(&c->sha1, p, n); },
     [](DigestContext* c, uint8_t* d) { sha1Final(&c->sha1, d); }},
    {L"sha256", 32, [](DigestContext* c) { sha256Init(&c->sha256); },
     [](DigestContext* c, const void* p, uint32_t n) { sha256Update(&c->sha256, p, n); },
     [](DigestContext* c, uint8_t* d) { sha256Final(&c->sha256, d); }},
};

/* The kind of that name, or null. */
inline const DigestKind* findDigestKind(const wchar_t* name) {
    for (const DigestKind& k : kDigestKinds)
        if (wcscmp(k.name, name) == 0) return &k;
    return nullptr;
}

}  // namespace kdris
#endif

#endif
