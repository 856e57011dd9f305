/* kdrCmnIS built-in DSA public keys (the product's own file signatures). */
#ifndef KDRIS_KEYS_H
#define KDRIS_KEYS_H
#include "entry.h"
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Eight 32-bit fields: the addresses of p, q, g and y (unsigned big-endian bytes without leading
 * zero bytes, owned by kdrCmnIS and valid while it is loaded), then their byte counts. */
typedef struct DsaKeyRecord {
    const uint8_t* p;
    const uint8_t* q;
    const uint8_t* g;
    const uint8_t* y;
    uint32_t pLength;
    uint32_t qLength;
    uint32_t gLength;
    uint32_t yLength;
} DsaKeyRecord;

#define KDRIS_KEY_FIRST 1u
#define KDRIS_KEY_LAST 4u

/* Fills record with key index (1 to 4; q is 160 bits in every key, p is 1024 bits for keys 1-3 and
 * 2048 bits for key 4). Returns false, leaving record untouched, for any other index or a null
 * record. */
KDRIS_ENTRY(bool, GetKeyData, (uint32_t index, DsaKeyRecord* record), (index, record))

#endif
