/* kdrCmnBS command-line parser: declared switches by short character and long name, raw parameters
 * (arguments that are no switches) and wrong parameters (switches nobody declared). All state lives in
 * the context behind the handle; a context is used by one thread at a time. */
#ifndef KDRBS_CMDLINE_H
#define KDRBS_CMDLINE_H
#include "../kdr_common.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Value types: the kind declared for a switch and the type of the value found for it. */
#define CMDLINE_TYPE_NONE   0u /* switch not given */
#define CMDLINE_TYPE_BOOL   1u /* one byte, 0 or 1 */
#define CMDLINE_TYPE_BYTE   2u /* one byte */
#define CMDLINE_TYPE_DWORD  3u /* four bytes */
#define CMDLINE_TYPE_STRING 4u /* wide characters with their NUL */

typedef struct CmdlineContext CmdlineContext;

/* Results: 0, 8 (no memory), 87 (invalid parameter), 234 (a buffer is too small). Text buffers need
 * room for one character more than the text and its NUL. */
#define CMDLINE_OK          0u
#define CMDLINE_NO_MEMORY   8u
#define CMDLINE_INVALID     87u
#define CMDLINE_MORE_DATA   234u
/* Creates an empty context into *handle; caseSensitive false makes names and characters match without
 * regard to A-Z case. 0, 8 without memory, 87 for a null out pointer. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineInitialize(CmdlineContext** handle, bool caseSensitive);
/* Frees the context with every definition and list. 0, 87 for a null handle. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineClose(CmdlineContext* handle);
/* longName may be null (then the switch has only its short form). A context that is not
 * case-sensitive stores the names lower-cased (A-Z only). A later definition replaces an earlier one
 * under the same key. 0, 8 without memory, 87 for a null handle, a null or empty description or a zero
 * short character. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineAddParameterDefinition(CmdlineContext* handle, const wchar_t* longName,
                                                                       const wchar_t* description, wchar_t shortChar,
                                                                       uint32_t kind);
/* Parses arguments 1 .. count-1 (argument 0 is the program): switches get their values, other arguments
 * go to the raw list, undeclared switches to the wrong list. 0, 87 for a null handle or vector or a
 * count below 2. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineInitFromConsole(CmdlineContext* handle, int32_t count,
                                                                const wchar_t* const* arguments);
/* Splits a whole command line (program first; double quotes stay part of their token) and parses it.
 * 0 when the line holds no token, 87 for a null handle or line, else the result of the parse (87 for
 * the program name alone). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineInitFromWindowApp(CmdlineContext* handle, const wchar_t* line);
/* True when a switch of that short character is declared and was given. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL cmdlineGetParameterValid(CmdlineContext* handle, wchar_t shortChar);
/* Copies the switch's value (expected type must equal the type found) and, when typedText is given and
 * large enough, the switch's name as typed. 0; 87 for a null handle or data, a zero size or character,
 * a switch not declared or not given, or another type; 234 when dataSize is below the value's size (1
 * byte for BOOL and BYTE, 4 for DWORD, (length + 1) * 2 for STRING). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetValueShort(CmdlineContext* handle, wchar_t shortChar, void* data,
                                                              uint32_t dataSize, uint32_t expectedType,
                                                              wchar_t* typedText, uint32_t typedTextSize);
/* The number of raw parameters (arguments that are no switches). 0, 87 for a null pointer. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetRawCount(CmdlineContext* handle, uint32_t* count);
/* Copies raw parameter index with its NUL. 0; 87 for a null handle or buffer, a zero size or an index
 * out of range; 234 unless the text's length + 1 is below size. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetRawParameter(CmdlineContext* handle, uint32_t index,
                                                                wchar_t* buffer, uint32_t size);
/* As cmdlineGetRawCount and cmdlineGetRawParameter, on the undeclared switches as typed. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetWrongParameterCount(CmdlineContext* handle, uint32_t* count);
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetWrongParameter(CmdlineContext* handle, uint32_t index,
                                                                  wchar_t* buffer, uint32_t size);
/* The number of definitions (by short character). 0, 87 for a null pointer. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetParameterCount(CmdlineContext* handle, uint32_t* count);
/* The definition at index in ascending short-character order: its long name, description, short
 * character and kind, into those given. 0; 87 for a null handle or kind or an index beyond the count;
 * 234 for a name or description buffer that is not longer than its text and NUL (the name is copied
 * first). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetParameterDetails(CmdlineContext* handle, uint32_t index,
                                                                    wchar_t* name, uint32_t nameSize,
                                                                    wchar_t* description, uint32_t descriptionSize,
                                                                    wchar_t* shortChar, uint32_t* kind);

#ifdef __cplusplus
#include <string>
/* As cmdlineGetValueShort, by long name; an empty name gives 87. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL cmdlineGetValueLong(CmdlineContext* handle, const std::wstring& longName,
                                                             void* data, uint32_t dataSize, uint32_t expectedType,
                                                             wchar_t* typedText, uint32_t typedTextSize);
#endif

#endif
