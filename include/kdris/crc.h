/* kdrCmnIS checksums. */
#ifndef KDRIS_CRC_H
#define KDRIS_CRC_H
#include "entry.h"

/* Updates a gzip CRC-32 register over data without the initial and final inversions. */
KDRIS_ENTRY(uint32_t, crcUpdate32, (const void* data, uint32_t length, uint32_t reg), (data, length, reg))

#endif
