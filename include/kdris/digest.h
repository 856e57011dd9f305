/* kdrCmnIS message digests: MD5, SHA-1, SHA-256, SHA-384, SHA-512 and MD2, one-shot and incremental.
 *
 * Contexts are opaque areas of fixed size owned by the caller; Init must come first, Final ends the
 * computation (Init again to reuse the context). Every entry returns 0, or 87 (invalid parameter) for
 * a null context or digest, or null data with a non-zero length. SHA-1 and SHA-256 use the processor's
 * SHA instructions when it has them. */
#ifndef KDRIS_DIGEST_H
#define KDRIS_DIGEST_H
#include "entry.h"

typedef struct KdrMd5Context { uint32_t opaque[22]; } KdrMd5Context;       /* 88 bytes */
typedef struct KdrSha1Context { uint32_t opaque[26]; } KdrSha1Context;     /* 104 bytes */
typedef struct KdrSha256Context { uint32_t opaque[26]; } KdrSha256Context; /* 104 bytes */
typedef struct KdrMd2Context { uint32_t opaque[21]; } KdrMd2Context;       /* 84 bytes */
/* Shared by SHA-384 and SHA-512: one context serves either, as its Init chose. */
typedef struct KdrSha512Context { uint64_t opaque[25]; } KdrSha512Context; /* 200 bytes */

#define KDRIS_MD5_LENGTH 16u
#define KDRIS_SHA1_LENGTH 20u
#define KDRIS_SHA256_LENGTH 32u
#define KDRIS_SHA384_LENGTH 48u
#define KDRIS_SHA512_LENGTH 64u
#define KDRIS_MD2_LENGTH 16u

/* MD5 of length bytes into digest (16 bytes); equal to MD5Init + MD5Update + MD5Final. */
KDRIS_ENTRY(uint32_t, mdaGenerate, (const void* data, uint32_t length, uint8_t* digest),
            (data, length, digest))
/* Starts an MD5 computation in ctx. */
KDRIS_ENTRY(uint32_t, MD5Init, (KdrMd5Context* ctx), (ctx))
/* Adds length bytes to the MD5 computation; any number of calls, pieces of any size. */
KDRIS_ENTRY(uint32_t, MD5Update, (KdrMd5Context* ctx, const void* data, uint32_t length),
            (ctx, data, length))
/* Writes the 16-byte MD5 digest. Note the order: the digest comes first. */
KDRIS_ENTRY(uint32_t, MD5Final, (uint8_t* digest, KdrMd5Context* ctx), (digest, ctx))

/* Starts a SHA-1 computation in ctx. */
KDRIS_ENTRY(uint32_t, sha1Init, (KdrSha1Context* ctx), (ctx))
/* Adds length bytes to the SHA-1 computation. */
KDRIS_ENTRY(uint32_t, sha1Update, (KdrSha1Context* ctx, const void* data, uint32_t length),
            (ctx, data, length))
/* Writes the 20-byte SHA-1 digest. */
KDRIS_ENTRY(uint32_t, sha1Final, (KdrSha1Context* ctx, uint8_t* digest), (ctx, digest))

/* SHA-256 of length bytes into digest (32 bytes); equal to the incremental form. */
KDRIS_ENTRY(uint32_t, sha256GenerateHash, (const void* data, uint32_t length, uint8_t* digest),
            (data, length, digest))
/* Starts a SHA-256 computation in ctx. */
KDRIS_ENTRY(uint32_t, sha256Init, (KdrSha256Context* ctx), (ctx))
/* Adds length bytes to the SHA-256 computation. */
KDRIS_ENTRY(uint32_t, sha256Update, (KdrSha256Context* ctx, const void* data, uint32_t length),
            (ctx, data, length))
/* Writes the 32-byte SHA-256 digest. */
KDRIS_ENTRY(uint32_t, sha256Final, (KdrSha256Context* ctx, uint8_t* digest), (ctx, digest))

/* Starts a SHA-384 computation in ctx. */
KDRIS_ENTRY(uint32_t, sha384Init, (KdrSha512Context* ctx), (ctx))
/* Adds length bytes to the SHA-384 computation. */
KDRIS_ENTRY(uint32_t, sha384Update, (KdrSha512Context* ctx, const void* data, uint32_t length),
            (ctx, data, length))
/* Writes the 48-byte SHA-384 digest. */
KDRIS_ENTRY(uint32_t, sha384Final, (KdrSha512Context* ctx, uint8_t* digest), (ctx, digest))

/* Starts a SHA-512 computation in ctx. */
KDRIS_ENTRY(uint32_t, sha512Init, (KdrSha512Context* ctx), (ctx))
/* Adds length bytes to the SHA-512 computation. */
KDRIS_ENTRY(uint32_t, sha512Update, (KdrSha512Context* ctx, const void* data, uint32_t length),
            (ctx, data, length))
/* Writes the 64-byte SHA-512 digest. */
KDRIS_ENTRY(uint32_t, sha512Final, (KdrSha512Context* ctx, uint8_t* digest), (ctx, digest))

/* Starts an MD2 computation in ctx. */
KDRIS_ENTRY(uint32_t, md2_init, (KdrMd2Context* ctx), (ctx))
/* Adds length bytes to the MD2 computation. */
KDRIS_ENTRY(uint32_t, md2_process, (KdrMd2Context* ctx, const void* data, uint32_t length),
            (ctx, data, length))
/* Writes the 16-byte MD2 digest. */
KDRIS_ENTRY(uint32_t, md2_done, (KdrMd2Context* ctx, uint8_t* digest), (ctx, digest))

#endif
