/* kdrCmnBS verification of the product's DSA-signed files and blocks.
 *
 * Three block kinds sit at or near the end of a signed file; each signs (or digests) every byte before
 * its first byte:
 *   0 text block    "KDRSignA" + r||s as 80 hex digits + "KDRSignA", then at most 63 bytes <= 0x20
 *   1 binary block  r||s (40 bytes) + "KDRSignd", at the end of the file or, in a PE image, just before
 *                   its certificate table (up to 6 zero bytes between)
 *   2 MD5 stamp     "KDR_MD5a" + MD5 as 32 hex digits + "KDR_MD5a", then at most 99 bytes
 * The functions return true (1) or false (0) and change no file. A CGenericFile passed with
 * KDR_DSA_FILE_OBJECT is read in place: its position moves, and a verification may move its window
 * (direct access is begun and ended) and raise its small-file limit to map the signed bytes; a fault
 * of its mapped memory leaves its error() at 30. */
#ifndef KDRBS_DSA_H
#define KDRBS_DSA_H
#include "../kdr_common.h"
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Flags word of the file functions: a selector, a mode and two bits. */
#define KDR_DSA_SELECTOR_MASK   0x0Fu
#define KDR_DSA_SELECT_NONE     0x00u /* nothing is checked: the verify functions return true */
#define KDR_DSA_SELECT_ANY      0x01u /* any kind (also 4 to 15) */
#define KDR_DSA_SELECT_DSA      0x02u /* text and binary blocks only */
#define KDR_DSA_SELECT_MD5      0x03u /* the MD5 stamp only */
#define KDR_DSA_MODE_MASK       0xF0u
#define KDR_DSA_MODE_MD5        0x00u /* MD5 digests, binary block first (also every other value) */
#define KDR_DSA_MODE_TRACKED    0x10u /* as 0x00, with the change-journal shortcut and checkpoint */
#define KDR_DSA_MODE_STACKED    0x20u /* text blocks only, two stacked blocks required, SHA-256 */
#define KDR_DSA_MODE_KEY4       0x30u /* text block only, SHA-256, key 4 only */
#define KDR_DSA_MODE_KEY4_FIRST 0x40u /* text blocks only, SHA-256, key 4 first for a single block */
#define KDR_DSA_FILE_OBJECT     0x1000u /* the file argument is a CGenericFile used as it is */
#define KDR_DSA_NO_TRACKER      0x2000u /* no change-journal shortcut or checkpoint */

/* Block kinds reported by DSA_FileGetSig. */
#define KDR_DSA_KIND_TEXT   0u
#define KDR_DSA_KIND_BINARY 1u
#define KDR_DSA_KIND_MD5    2u

#define KDR_DSA_SIGNATURE_LENGTH 40u

/* True when signature (r || s, each as long as q's bytes) is a valid DSA signature of the digest (16
 * or 32 bytes, taken whole as an integer) under built-in key keyIndex (1 to 4). */
KDR_EXTERN_C KDRBS_API bool KDR_CALL DSA_Verify(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                                                uint32_t signatureLength, uint32_t keyIndex);

/* path (optional) names the file; file (optional) is a kdrCmnOS file object, or with
 * KDR_DSA_FILE_OBJECT a CGenericFile*. keyOut (optional) receives the last key tried (0 for none).
 * commentPrefix (optional) applies to the MD5 stamp only. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL DSA_FileVerify(const wchar_t* path, void* file, uint32_t flags, uint32_t* keyOut,
                                                    const char* commentPrefix);
/* As DSA_FileVerify; expectedSignature (optional) must also equal the block's 40 signature bytes (16
 * digest bytes for an MD5 stamp). */
KDR_EXTERN_C KDRBS_API bool KDR_CALL DSA_FileVerifyWithSigCompare(const wchar_t* path, const uint8_t* expectedSignature,
                                                                  void* file, uint32_t flags, uint32_t* keyOut,
                                                                  const char* commentPrefix);
/* The same check on a block of memory. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL DSA_BlockVerify(const void* block, uint32_t size, uint32_t flags, uint32_t* keyOut,
                                                     const char* commentPrefix);
/* Finds a block: signatureOut (optional, 40 bytes) gets the signature (16 digest bytes for kind 2),
 * kindOut and offsetOut (optional) the kind and the block's first byte. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL DSA_FileGetSig(const wchar_t* path, uint8_t* signatureOut, void* file,
                                                    uint32_t flags, uint32_t* kindOut, uint64_t* offsetOut);

#endif
