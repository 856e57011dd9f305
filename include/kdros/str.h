/* kdrCmnOS text: code-page conversion, environment, dates and error texts. */
#ifndef KDROS_STR_H
#define KDROS_STR_H
#include "entry.h"

/* Conversion kinds of dep_strConvert. */
#define KDR_TEXT_UTF8   (-1)
#define KDR_TEXT_NARROW 0
#define KDR_TEXT_UTF16  1

/* Narrow code-page text to UTF-16. sourceLength -1 reads up to the terminating zero (which is
 * converted too); capacity is in wide characters. 0, 122 when the output is too small, 87 for null
 * pointers or a zero capacity. The output is always NUL-terminated when capacity is non-zero. */
KDROS_ENTRY(uint32_t, dep_strNormalToUnicode,
            (const char* source, int sourceLength, wchar_t* destination, uint32_t capacity),
            (source, sourceLength, destination, capacity))
/* UTF-16 to narrow code-page text; as dep_strNormalToUnicode with the capacity in bytes. */
KDROS_ENTRY(uint32_t, dep_strUnicodeToNormal,
            (const wchar_t* source, int sourceLength, char* destination, uint32_t capacity),
            (source, sourceLength, destination, capacity))
/* Converts sourceLength units (bytes for narrow and UTF-8, characters for UTF-16) of source from one
 * KDR_TEXT_* kind to another. *length holds the capacity of destination in its units on entry and the
 * converted length (without terminator) on return; the output is NUL-terminated. A null destination
 * only measures. 0, 122 when the output is too small (*length then holds the length needed), 87 for
 * a null source or length, 50 for an unknown kind. flags is reserved (0). */
KDROS_ENTRY(uint32_t, dep_strConvert,
            (const void* source, uint32_t sourceLength, int sourceKind, void* destination, int destinationKind,
             uint32_t* length, uint32_t flags),
            (source, sourceLength, sourceKind, destination, destinationKind, length, flags))
/* 1 when the wide text (length -1: up to its zero) converts to the narrow code page and back
 * unchanged, else 0. flags is reserved (0). */
KDROS_ENTRY(uint8_t, dep_strHasAnsiForm, (const wchar_t* text, uint32_t flags), (text, flags))
/* A new UTF-8 copy of the wide text (length -1: up to its zero), released with dep_strFree; null
 * without memory or for a null text. */
KDROS_ENTRY(char*, dep_strCurrToNewUtf8, (const wchar_t* text, int length), (text, length))
/* Releases a buffer handed out by this family; null is ignored. */
KDROS_ENTRY(void, dep_strFree, (void* buffer), (buffer))

#ifdef __cplusplus
#include <string>
/* The environment variable's value into *value (emptied first). 0, 203 when it is not set, 87 for
 * null arguments. */
KDROS_ENTRY(uint32_t, dep_strGetEnvVar, (const wchar_t* name, std::wstring* value), (name, value))
/* The system's message text for a Windows error code, without the trailing line break. 0, or the
 * error of the message lookup (the text is then empty). */
KDROS_ENTRY(uint32_t, dep_strConvertErrorToString, (uint32_t code, std::wstring* text), (code, text))
/* The current local date in the user's format: the long form when longForm is set, else the short. */
KDROS_ENTRY(uint32_t, dep_strGetDate, (std::wstring* text, bool longForm), (text, longForm))
/* The current local time in the user's format. */
KDROS_ENTRY(uint32_t, dep_strGetTime, (std::wstring* text), (text))
/* The text with its %NAME% references expanded into *expanded. 0 or the system's error. */
KDROS_ENTRY(uint32_t, dep_osExpandEnvironment, (const wchar_t* text, std::wstring* expanded), (text, expanded))
#endif

#endif
