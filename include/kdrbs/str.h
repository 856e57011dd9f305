/* kdrCmnBS strings: CStr, the library's wide string with an owned narrow copy, path operations and
 * system queries. */
#ifndef KDRBS_STR_H
#define KDRBS_STR_H
#include "../kdr_common.h"

#ifdef __cplusplus
#include <string>

/* The registry key handle type of windows.h, without pulling windows.h into every user. */
struct HKEY__;
typedef struct HKEY__* HKEY;

/* Raw bytes to append as lower-case hexadecimal digits. */
struct _SRawData {
    const unsigned char* data;
    unsigned int size;
};

/* Numbers are written in decimal and read back in hexadecimal (the C runtime's wcstoul, base 16):
 * assigning 16 and reading it back as int gives 22. The narrow copy handed out by the conversion to
 * const char* belongs to the object and lives until the next such conversion or the destructor; it is
 * never copied. Each object is used by one thread at a time. */
class KDRBS_API CStr {
public:
    CStr();
    CStr(const std::string& narrow);
    CStr(const CStr& other);
    CStr(const std::wstring& text);
    CStr(unsigned int count, wchar_t c);
    CStr(wchar_t c);
    CStr(const wchar_t* text);
    CStr(const char* narrow);
    CStr(unsigned long value);
    CStr(void* pointer);
    ~CStr();

    CStr& operator=(wchar_t c);
    CStr& operator=(const wchar_t* text);
    /* Null changes nothing; so does a failed allocation of the conversion buffer. */
    CStr& operator=(const char* narrow);
    CStr& operator=(std::wstring& text);
    CStr& operator=(const std::wstring& text);
    CStr& operator=(const CStr& other);
    CStr& operator=(short value);
    CStr& operator=(int value);
    CStr& operator=(long value);
    CStr& operator=(unsigned int value);
    CStr& operator=(unsigned long value);
    CStr& operator=(long long value);
    CStr& operator=(unsigned long long value);
    CStr& operator=(void* pointer);

    /* Integers are widened to 64 bits and written unsigned: -1 appends 18446744073709551615. */
    CStr& operator+=(short value);
    CStr& operator+=(int value);
    CStr& operator+=(long value);
    CStr& operator+=(unsigned int value);
    CStr& operator+=(unsigned long value);
    CStr& operator+=(long long value);
    CStr& operator+=(unsigned long long value);
    CStr& operator+=(bool value);
    CStr& operator+=(wchar_t c);
    CStr& operator+=(wchar_t* text);
    CStr& operator+=(const wchar_t* text);
    CStr& operator+=(std::wstring& text);
    CStr& operator+=(const std::wstring& text);
    CStr& operator+=(const CStr& other);
    CStr& operator+=(const _SRawData& raw);

    operator bool() const;
    operator short() const;
    operator int() const;
    operator long() const;
    operator unsigned long() const;
    /* The 32-bit hexadecimal reading, zero-extended. */
    operator long long() const;
    operator wchar_t() const;
    operator const wchar_t*() const;
    /* A fresh narrow copy (the previous one is freed), or null without memory. */
    operator const char*();
    operator std::wstring&();
    operator const std::wstring&() const;

    /* Writes the UTF-16 text without terminator or byte-order mark to a kdrCmnOS file object. */
    unsigned long Write(void* file) const;
    /* The character at index (the terminating 0 at the length) is c; false past the length. */
    bool IsChar(unsigned int index, wchar_t c) const;
    /* The character at index is '\', '/' or the terminating 0. */
    bool IsCharFolderSep(unsigned int index) const;
    /* "|>" starts at index, or index is the length. */
    bool IsCharArchiveSep(unsigned int index) const;
    /* lower first lower-cases the text itself; narrow sums the narrow copy instead of the UTF-16 bytes. */
    unsigned long crc32(bool lower, bool narrow);
    /* Case-insensitive order of at most count characters: 0 for a count of 0, the whole texts for
     * 0xFFFFFFFF; negative, 0 or positive. */
    int compare_nocase(const wchar_t* other, unsigned int count) const;
    int compare_nocase(const CStr& other, unsigned int count) const;
    int compare_nocase(const std::wstring& other, unsigned int count) const;
    /* The last character, or -1 for an empty text. */
    int LastChar();
    /* Removes prefix when the text starts with it (an empty prefix counts); false leaves the text. */
    bool DelStartup(const CStr& prefix);
    /* Removes the leading quotes ('"', with single also '\'') and as many trailing ones; always 0. */
    unsigned long EraseQuotes(bool single);
    /* Upper- or lower-cases the text in place with the C runtime. */
    void Normalize(bool upper);

    /* Paths: '\' separates parts; "|>" joins a container file and a path inside it. */
    /* Appends the separator (default '\') unless the text is empty or ends with it, then part (may be
     * null). 0. */
    unsigned long AddFilePart(const wchar_t* part, const wchar_t* separator = nullptr);
    /* Cuts the last path component (a trailing separator does not count; without a pattern runs of '\'
     * count as one). 0, or 259 when nothing was cut. */
    unsigned long DelFilePart(const wchar_t* pattern = nullptr);
    /* The number of path parts: runs of '\' separate once, parts of only dots after the last do not
     * count, a NUL ends the walk. */
    int CountPathParts() const;
    /* Removes one trailing separator ('\', with slashToo also '/'), or all with all; keepRoot keeps the
     * '\' of a drive or volume root (and adds it to "C:"); a text of separators only becomes "\". 0. */
    unsigned long DelTrailingFolderSeparator(bool all, bool keepRoot, bool slashToo);
    /* Appends '\' to a text of more than one character that does not end with one. 0. */
    unsigned long AddTrailingFolderSeparator();
    /* folder, then '\' and name, then '.' and extension (each only when non-empty). 0, 87 for a null
     * folder. */
    unsigned long FormFileName(const wchar_t* folder, const wchar_t* name, const wchar_t* extension);
    /* Copies the text before the last '\'. 0, 87 for a null buffer or zero capacity, 234 when there is
     * no '\' or the folder does not fit with its terminator. */
    unsigned long SavePath(wchar_t* buffer, unsigned long capacity);
    /* Copies the text after the last '\' (all of it without one). 0, 87 as SavePath, 234 when it does
     * not fit with its terminator. */
    unsigned long SaveName(wchar_t* buffer, unsigned long capacity);
    /* Replaces the file name, keeping the folder and the extension. 0, 87 when the text has neither
     * '\' nor '.' (or newName is null). */
    unsigned long ChangeNameOnlyInPath(const wchar_t* newName);
    /* Cuts the text at its last '\'. 0, or 3 for an empty text, one without '\' (unchanged) or one
     * whose only '\' is the first character (emptied). */
    unsigned long ConvertToFolder();
    /* The drive, share or volume root of the path into root (empty when it has none); flag asks for a
     * trailing '\'. 0. */
    unsigned long GetRootName(CStr& root, bool flag);
    /* 0 equal; -1/1 this path is an ancestor/descendant of the other; -2/2 they differ. */
    int compare_path(const wchar_t* other, bool caseSensitive) const;
    /* Cuts "|>" parts from the end until what is left exists (flag: a folder counts too). 0, or 2 with
     * the text emptied when nothing of it exists. */
    unsigned long ConvertToRealFile(bool flag);
    /* real: the part that exists (mode: folders count, the whole text is tried as a file first);
     * virtualPart: the rest after "|>". 0, or 2 when nothing exists (virtualPart is left alone). */
    unsigned long SplitToRealAndVirtual(CStr& real, CStr& virtualPart, bool mode) const;
    /* The system's full path of the text. 0, or the system's error (the text is then empty). */
    unsigned long ConvertToFullPathName();
    /* The current folder. 0 or the system's error. */
    unsigned long GetCurFol();

    /* System queries: each fills the text and returns 0 or the error of the system query (203 for an
     * environment variable that is not set, 2 for a missing registry value). */
    unsigned long GetEnvVar(const wchar_t* name);
    unsigned long GetEnvVarS(const std::wstring& name);
    unsigned long ExpandEnvironment();
    unsigned long GetUserFullName(const unsigned char* data, unsigned long length);
    unsigned long ConvertErrorToString(unsigned long code);
    unsigned long RegistryReadString(HKEY key, const wchar_t* name);
    unsigned long GetDate(bool flag);
    unsigned long GetTime();
    /* The current process identifier in decimal. 0. */
    unsigned long GetCurProcName();
    /* The module's file name (flag: the full path); the process identifier when there is none. */
    unsigned long GetModName(void* module, bool flag);
    /* The module's folder. */
    unsigned long GetModPath(void* module, bool flag);
    /* The special temporary folder when set (subFolder unused); else TEMP, TMP or the current folder,
     * with subFolder appended. 0, or the error of the current-folder query when no sub-folder was
     * appended. */
    unsigned long GetTempPathW(const wchar_t* subFolder);
    /* seed: null or 0 draws a fresh unused name (0 is replaced by the number used, or by 0 when no
     * unused name was found); a non-zero value fixes the name without testing it. 0, or the error of the
     * current-folder query. */
    unsigned long GetTempFile(unsigned long* seed);
    /* "Global\" or "Local\" and the base name (with the OEM vendor appended to global names). 0, 87 for
     * an empty base name or one with '\'. */
    unsigned long CreateKernelObjectName(const CStr& baseName, bool global);
    /* The current user's registry, the machine's, "kodra5.ini" in the data folder, the environment. 0,
     * 87 for a null or empty name or when nothing was found. */
    unsigned long GetSystemVariable(const wchar_t* name);

private:
    void Init();
    void Init1();

    std::wstring m_text;
    char* m_narrow;
};

#endif /* __cplusplus */

#endif
