/* kdrCmnIS checksums. Every update function continues a register over more data: the register in,
 * the register out, no inversions applied (a caller that wants the finished CRC-32 passes and takes
 * complements). The 16-bit kinds keep their register in the low half and return 0 in the high half.
 * Null data counts as no data: the register comes back unchanged. */
#ifndef KDRIS_CRC_H
#define KDRIS_CRC_H
#include "entry.h"

/* gzip CRC-32 (reflected, polynomial 0x04C11DB7) register update. */
KDRIS_ENTRY(uint32_t, crcUpdate32, (const void* data, uint32_t length, uint32_t reg), (data, length, reg))
/* CRC-32C (Castagnoli, reflected, polynomial 0x1EDC6F41) register update; with the register
 * started at 0xFFFFFFFF and the result inverted this is the iSCSI check value. */
KDRIS_ENTRY(uint32_t, crcUpdate32c, (const void* data, uint32_t length, uint32_t reg), (data, length, reg))
/* CRC-16/ARC (reflected, polynomial 0x8005) register update; from 0: "123456789" gives 0xBB3D. */
KDRIS_ENTRY(uint32_t, crcGenerate16, (const void* data, uint32_t length, uint32_t reg), (data, length, reg))
/* CRC-16/CCITT (not reflected, polynomial 0x1021) register update; from 0 this is XMODEM
 * ("123456789" gives 0x31C3), from 0xFFFF it is the CCITT-FALSE variant (0x29B1). */
KDRIS_ENTRY(uint32_t, crcGenerate16c, (const void* data, uint32_t length, uint32_t reg), (data, length, reg))
/* The finished gzip CRC-32 continued from a previous finished value (0 to start), like zlib's crc32:
 * crcGenerate32("123456789", 9, 0) is 0xCBF43926, and two calls over halves equal one call. */
KDRIS_ENTRY(uint32_t, crcGenerate32, (const void* data, uint32_t length, uint32_t previous),
            (data, length, previous))

#endif
