/* kdrCmnBS string utilities: wildcard matching, memory searches, character replacement, path parts and
 * display names. None keeps state. */
#ifndef KDRBS_STRUTIL_H
#define KDRBS_STRUTIL_H
#include "../kdr_common.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Flags of strMatchesWildcards. */
#define STR_WILDCARD_TEXT_LOWER    0x1u  /* the text is already in lower case */
#define STR_WILDCARD_TEXT_UPPER    0x2u  /* the text is already in upper case; alone: compare in upper case */
#define STR_WILDCARD_PATTERN_LOWER 0x4u  /* the pattern is already in lower case */
#define STR_WILDCARD_PATTERN_UPPER 0x8u  /* the pattern is already in upper case */
#define STR_WILDCARD_DIGIT         0x10u /* '<' in the pattern stands for one decimal digit */
#define STR_WILDCARD_DEPTH_UNIT    0x1000u /* recursion depth, kept by the matcher; callers pass 0 */
#define STR_WILDCARD_DEPTH_LIMIT   0x8000u /* from this depth on only the first occurrence is tried */

/* True when the whole text matches the whole pattern: '*' any run, '?' one character, '<' one digit
 * (with STR_WILDCARD_DIGIT). Case follows the flags: without pattern case bits both are compared in
 * lower case (upper with STR_WILDCARD_TEXT_UPPER). False also when a working copy cannot be made. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL strMatchesWildcards(const wchar_t* pattern, const wchar_t* text, uint32_t flags);

/* The first run of count bytes of the given value that lies wholly inside the block, or null. A count
 * of 1 or less finds the first such byte; a length of 0 or less finds nothing. */
KDR_EXTERN_C KDRBS_API unsigned char* KDR_CALL strFindMemoryBytes(const unsigned char* block, int32_t length,
                                                                  unsigned char value, int32_t count);
/* The first occurrence of the needle inside the block, or null (also for a null block or needle). An
 * empty needle is found at the block's start. */
KDR_EXTERN_C KDRBS_API unsigned char* KDR_CALL strFindMemoryBuffer(const unsigned char* block, uint32_t blockLength,
                                                                   const unsigned char* needle, uint32_t needleLength);

/* Overwrite every occurrence of one character by another in a NUL-terminated string. Nothing happens
 * when the two are equal, or when the character to replace is NUL. */
KDR_EXTERN_C KDRBS_API void KDR_CALL strReplaceCharacter(wchar_t* text, wchar_t from, wchar_t to);
KDR_EXTERN_C KDRBS_API void KDR_CALL strReplaceCharacterA(char* text, char from, char to);

/* The display form of a name: the product's names of disk areas ("*MBR...", "*BOOT...", "*RAW:...")
 * become readable text; any other name is returned unchanged. The output receives at most as many
 * characters as the name has (with its terminator) and may be the name itself. */
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL strGetDisplayFileName(const wchar_t* name, wchar_t* output);

#ifdef __cplusplus
#include <string>
/* The wide form stops at an embedded NUL; the narrow form covers the whole length. */
KDR_EXTERN_C KDRBS_API void KDR_CALL strReplaceCharacterS(std::wstring& text, wchar_t from, wchar_t to);
KDR_EXTERN_C KDRBS_API void KDR_CALL strReplaceCharacterAS(std::string& text, char from, char to);
/* The number of path parts, counted as CStr::CountPathParts counts them. */
KDR_EXTERN_C KDRBS_API int32_t KDR_CALL strCountPathParts(const std::wstring& path);
#endif

#endif
