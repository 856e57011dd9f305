/* kdrCmnIS block scrambler. Not encryption: it keeps casual readers and tools from recognizing data. */
#ifndef KDRIS_CYPHER_H
#define KDRIS_CYPHER_H
#include "entry.h"

/* Scrambles length bytes at data in place with a key stream drawn from key and length; a second call
 * with the same key and length restores the bytes. Returns 0; 87 for null data with a non-zero length
 * or a length beyond the address space. */
KDRIS_ENTRY(uint32_t, cyphSimpleCode, (void* data, uint64_t length, uint32_t key), (data, length, key))

#endif
