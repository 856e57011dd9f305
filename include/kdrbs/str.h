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
    bool IsChar(unsigned int index, wchar_t c) const;
    bool IsCharFolderSep(unsigned int index) const;
    bool IsCharArchiveSep(unsigned int index) const;
    /* lower first lower-cases the text itself; narrow sums the narrow copy instead of the UTF-16 bytes. */
    unsigned long crc32(bool lower, bool narrow);
    int compare_nocase(const wchar_t* other, unsigned int count) const;
    int compare_nocase(const CStr& other, unsigned int count) const;
    int compare_nocase(const std::wstring& other, unsigned int count) const;
    int LastChar();
    bool DelStartup(const CStr& prefix);
    unsigned long EraseQuotes(bool single);
    void Normalize(bool upper);

    /* Paths: '\' separates parts; "|>" joins a container file and a path inside it. */
    unsigned long AddFilePart(const wchar_t* part, const wchar_t* separator = nullptr);
    unsigned long DelFilePart(const wchar_t* pattern = nullptr);
    int CountPathParts() const;
    unsigned long DelTrailingFolderSeparator(bool all, bool keepRoot, bool slashToo);
    unsigned long AddTrailingFolderSeparator();
    unsigned long FormFileName(const wchar_t* folder, const wchar_t* name, const wchar_t* extension);
    unsigned long SavePath(wchar_t* buffer, unsigned long capacity);
    unsigned long SaveName(wchar_t* buffer, unsigned long capacity);
    unsigned long ChangeNameOnlyInPath(const wchar_t* newName);
    unsigned long ConvertToFolder();
    unsigned long GetRootName(CStr& root, bool flag);
    /* 0 equal; -1/1 this path is an ancestor/descendant of the other; -2/2 they differ. */
    int compare_path(const wchar_t* other, bool caseSensitive) const;
    unsigned long ConvertToRealFile(bool flag);
    unsigned long SplitToRealAndVirtual(CStr& real, CStr& virtualPart, bool mode) const;
    unsigned long ConvertToFullPathName();
    unsigned long GetCurFol();

    /* System queries: each fills the text. */
    unsigned long GetEnvVar(const wchar_t* name);
    unsigned long GetEnvVarS(const std::wstring& name);
    unsigned long ExpandEnvironment();
    unsigned long GetUserFullName(const unsigned char* data, unsigned long length);
    unsigned long ConvertErrorToString(unsigned long code);
    unsigned long RegistryReadString(HKEY key, const wchar_t* name);
    unsigned long GetDate(bool flag);
    unsigned long GetTime();
    unsigned long GetCurProcName();
    unsigned long GetModName(void* module, bool flag);
    unsigned long GetModPath(void* module, bool flag);
    unsigned long GetTempPathW(const wchar_t* subFolder);
    /* seed: null or 0 draws a fresh unused name (0 is replaced by the number used, or by 0 when no
     * unused name was found); a non-zero value fixes the name without testing it. */
    unsigned long GetTempFile(unsigned long* seed);
    unsigned long CreateKernelObjectName(const CStr& baseName, bool global);
    /* The current user's registry, the machine's, "kodra5.ini" in the data folder, the environment. */
    unsigned long GetSystemVariable(const wchar_t* name);

private:
    void Init();
    void Init1();

    std::wstring m_text;
    char* m_narrow;
};

#endif /* __cplusplus */

#endif
