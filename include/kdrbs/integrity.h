/* kdrCmnBS file digests and data-file validity stamps.
 *
 * handle is a kdrCmnOS file object (dep_fsOpenFile); name a NUL-terminated path. Results: 0, 0xA0 for a
 * null handle, 8 without memory, 13 for a stamp that does not match or a file too short to carry one,
 * else the code of the failing kdrCmnOS call. Digest buffers are cleared first; use them only when the
 * result is 0. */
#ifndef KDRBS_INTEGRITY_H
#define KDRBS_INTEGRITY_H
#include "../kdr_common.h"

#define KDR_DIGEST_MAPPED_LIMIT 0x1000000u /* files below this size are digested through one view */
#define KDR_DIGEST_CHUNK        0x100000u  /* larger files are read in chunks of this size */
#define KDR_STAMP_LENGTH        16u        /* the stamp: the file's MD5 over zeros in its first 16 bytes */

/* MD5 (16 bytes) and SHA-256 (32 bytes) of a whole file. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL mdaGenerateFromHandle(void* handle, uint8_t* digest);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL mdaGenerateFromName(const wchar_t* name, uint8_t* digest);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL sha256GenerateFromHandle(void* handle, uint8_t* digest);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL sha256GenerateFromName(const wchar_t* name, uint8_t* digest);

/* Writes the stamp into the file's first 16 bytes; a file shorter than 16 bytes is refused with 13,
 * one of 4 GiB or more, which cannot be mapped whole, with 8. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL mdaWriteDataFileValidity(const wchar_t* name);
/* 0 when the stamp matches (or the file is shorter than 16 bytes and not examined), 13 when not; 8
 * for a file of 4 GiB or more, which cannot be read into memory whole. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL mdaCheckDataFileValidity(const wchar_t* name);

#endif
