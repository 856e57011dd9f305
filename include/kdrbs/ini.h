/* kdrCmnBS INI files: wrappers of the system's profile functions, the library's own reader of mapped
 * INI text, readers of the product's "kodra5.ini", a line reader and a comment editor. */
#ifndef KDRBS_INI_H
#define KDRBS_INI_H
#include "../kdr_common.h"

/* Flag of the iniExtract functions: narrow text without a byte-order mark is UTF-8. */
#define KDR_INI_NARROW_IS_UTF8 0x1u

/* The system's profile functions with the same arguments and results. */
KDR_EXTERN_C KDRBS_API unsigned int KDR_CALL iniGetPrivateProfileInt(const wchar_t* section, const wchar_t* key,
                                                                     int defaultValue, const wchar_t* fileName);
KDR_EXTERN_C KDRBS_API unsigned long KDR_CALL iniGetPrivateProfileString(const wchar_t* section, const wchar_t* key,
                                                                         const wchar_t* defaultValue, wchar_t* output,
                                                                         unsigned long size, const wchar_t* fileName);
KDR_EXTERN_C KDRBS_API int KDR_CALL iniWritePrivateProfileString(const wchar_t* section, const wchar_t* key,
                                                                 const wchar_t* value, const wchar_t* fileName);
/* Writes value in decimal. */
KDR_EXTERN_C KDRBS_API int KDR_CALL iniWritePrivateProfileInt(const wchar_t* section, const wchar_t* key, int value,
                                                              const wchar_t* fileName);

/* Inserts the line comment (written as given, with its own comment mark) before the header "[section]"
 * (key null) or before the first line that begins with "key=" in that section. 1 when inserted; 0 when
 * the header or the key is absent, a file cannot be opened or replaced, or the section, key or comment
 * does not convert to narrow text: the file is then unchanged. Every line is written with its text
 * unchanged (a line of any length whole) and one CR LF, the last one included, as text mode writes. */
KDR_EXTERN_C KDRBS_API int KDR_CALL iniWritePrivateProfileComment(const wchar_t* section, const wchar_t* key,
                                                                  const wchar_t* comment, const wchar_t* fileName);

/* Looks up a section's body (key null), a value, or the whole text (section null) in an INI text block
 * of size bytes: narrow, UTF-8 (mark EF BB BF, or flag KDR_INI_NARROW_IS_UTF8) or UTF-16 little-endian
 * (mark FF FE, or recognised by its zero high bytes). Names match without regard to case; values are
 * taken unchanged up to the line end. *length: capacity of output in characters on entry, length of the
 * result on return. 0; 2 key or 3 section not found (0 when the default was filled instead); 11 for
 * big-endian UTF-16; 122 when output is too small (*length = needed); 160 for a null block or length. */
KDR_EXTERN_C KDRBS_API unsigned long KDR_CALL iniExtractFromMap(const void* block, uint32_t size, const wchar_t* section,
                                                                const wchar_t* key, const wchar_t* defaultValue,
                                                                wchar_t* output, uint32_t* length, uint32_t flags);
/* The same on a kdrCmnOS file object mapped whole; 42003 when reading the mapped text faults (for example
 * because the file shrank); 160 for a null file object; open and map failures are passed on. */
KDR_EXTERN_C KDRBS_API unsigned long KDR_CALL iniExtractFromHandle(void* file, const wchar_t* section,
                                                                   const wchar_t* key, const wchar_t* defaultValue,
                                                                   wchar_t* output, uint32_t* length, uint32_t flags);
KDR_EXTERN_C KDRBS_API unsigned long KDR_CALL iniExtractFromFile(const wchar_t* fileName, const wchar_t* section,
                                                                 const wchar_t* key, const wchar_t* defaultValue,
                                                                 wchar_t* output, uint32_t* length, uint32_t flags);

#ifdef __cplusplus
#include <string>
/* Exported by their plain names like the rest of the family, though they take standard strings. */
/* GetPrivateProfileIntW on the data folder's "kodra5.ini"; its path is stored in *path when given. */
KDR_EXTERN_C KDRBS_API int KDR_CALL iniGetKodraIniValue(const wchar_t* section, const wchar_t* key, int defaultValue, std::wstring* path);
/* A value of the data folder's "kodra5.ini" through the own reader into output; on any failure output
 * becomes the default (empty when null) and the failure is returned. */
KDR_EXTERN_C KDRBS_API unsigned long KDR_CALL iniGetKodraIniString(const wchar_t* section, const wchar_t* key,
                                                                  const wchar_t* defaultValue, std::wstring& output);
/* Appends every line of the file (line ends removed) followed by '\n' to output; a Ctrl-Z ends the file,
 * as in the C runtime's text mode. 1, or 0 when the file cannot be opened. */
KDR_EXTERN_C KDRBS_API int KDR_CALL iniReadFile(const wchar_t* fileName, std::wstring& output);
#endif

#endif
