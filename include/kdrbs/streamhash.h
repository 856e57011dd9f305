/* kdrCmnBS stream hashing: the Authenticode SHA-1 digest of data that arrives piece by piece (a
 * download, a copy in progress), without holding the whole data. PE images and cabinets get the same
 * digest as the signature check computes for the whole file; other data its plain SHA-1.
 *
 * One handle per stream. Every call holds the handle's lock, so several threads may feed and query one
 * handle; the data's order is the order in which StreamHashAdd calls get the lock. StreamHashClose must
 * not race with other calls on the same handle. */
#ifndef KDRBS_STREAMHASH_H
#define KDRBS_STREAMHASH_H
#include "../kdr_common.h"

typedef struct StreamHashState StreamHashState;

/* The length of the digest StreamHashGet returns. */
#define KDR_STREAMHASH_DIGEST_LENGTH 20u

/* Until the kind of the data is known, its beginning is kept in the handle. Data that starts like a
 * PE image ("MZ") but shows no PE header within this many bytes is hashed as plain data. */
#define KDR_STREAMHASH_MAX_UNDECIDED 0x10000u

/* A new handle; null when memory is short. */
KDR_EXTERN_C KDRBS_API StreamHashState* KDR_CALL StreamHashInit(void);

/* Adds the next length bytes. 1 when they were taken (a length of 0 takes nothing and gives 1); 0 for
 * a null handle or data, or when the data cannot be hashed. Data added after StreamHashGet produced
 * the digest changes nothing. */
KDR_EXTERN_C KDRBS_API int KDR_CALL StreamHashAdd(StreamHashState* handle, const void* data, uint32_t length);

/* 1 with *digest pointing to a new copy of the 20-byte digest and *length 20; the copy belongs to the
 * caller until it passes it to StreamHashClose. 0 when no digest can be produced (yet, or at all: a PE
 * image or cabinet that ends before its header is complete). */
KDR_EXTERN_C KDRBS_API int KDR_CALL StreamHashGet(StreamHashState* handle, uint8_t** digest, uint32_t* length);

/* Destroys the handle and then frees digest, a copy from StreamHashGet; either may be null. */
KDR_EXTERN_C KDRBS_API void KDR_CALL StreamHashClose(StreamHashState* handle, uint8_t* digest);

#endif
