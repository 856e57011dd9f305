/* kdrCmnBS codec exports: base64 and uuencode converters.
 *
 * Each builds its whole result before touching the caller's buffer: a buffer that is too small is left
 * untouched, the result is 122 and the capacity tells the size needed. */
#ifndef KDRBS_CODEC_H
#define KDRBS_CODEC_H
#include "../kdr_common.h"

/* Result codes of the converters (Windows codes). */
#define KDR_CODEC_OK             0u
#define KDR_CODEC_NO_MEMORY      8u   /* a temporary buffer could not be allocated */
#define KDR_CODEC_INVALID        87u  /* a missing argument or malformed text */
#define KDR_CODEC_BUFFER_SMALL   122u /* the caller's buffer cannot hold the result */

/* Encodes length bytes as base64 text (standard alphabet, '=' padding, no line breaks) followed by a
 * terminator. *capacity: the buffer's size in characters on entry, the text length (without the
 * terminator) on return whenever encoding took place. The text is stored only when its length is less
 * than the capacity. 87 for no data, a length of 0, no buffer or a capacity of 0. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL base64Encode(const void* data, uint32_t length, char* text,
                                                      uint32_t* capacity);

/* Decodes base64 text up to length characters (0: up to its terminator), stopping early at a 0x00 byte
 * or at '='. Characters outside the alphabet are skipped. *capacity: the buffer's size in bytes on
 * entry, the decoded length on return. 87 for an incomplete final group (the complete groups are still
 * stored). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL base64Decode(const char* text, void* data, uint32_t* capacity,
                                                      uint32_t length);

/* Encodes length bytes as uuencode lines of at most 45 bytes, each ending in CR LF, without begin or end
 * lines, followed by a terminator. *capacity in characters as for base64Encode. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL uuEncode(const void* data, uint32_t length, wchar_t* text,
                                                  uint32_t* capacity);

/* Decodes uuencode lines as uuEncode writes them up to the terminator. 87 for a line whose length
 * character gives 0, or for text that ends inside a line. *capacity in bytes as for base64Decode. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL uuDecode(const wchar_t* text, void* data, uint32_t* capacity);

#endif
