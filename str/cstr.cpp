// CStr: construction, assignment, appending, conversions and the small text operations.
#include "kdrbs/str.h"

#include "frame/win.h"
#include "kdrCmnIS.h"
#include "kdrCmnOS.h"
#include "str/text.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace kdr::str {

// Digits come out lowest first into a buffer and are then appended in reverse: 407 is stored as 7,
// 0, 4. Testing after the first digit makes 0 give "0". The largest 64-bit value has 20 digits, so
// 21 places are enough.
void appendDecimal(std::wstring& text, uint64_t value) {
    wchar_t digits[21];
    int n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value);
    while (n) text.push_back(digits[--n]);
}

// Fixed width with leading zeros and no prefix: where pointers have 64 bits the first shift is 60,
// and 0x1234 becomes 0000000000001234.
void appendPointer(std::wstring& text, const void* pointer) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    uintptr_t v = reinterpret_cast<uintptr_t>(pointer);
    for (int shift = int(sizeof(v) * 8) - 4; shift >= 0; shift -= 4) text.push_back(hex[(v >> shift) & 0xF]);
}

// The runtime's hexadecimal reading: no digits give 0, too many saturate to 0xFFFFFFFF.
unsigned long readHex(const std::wstring& text) { return wcstoul(text.c_str(), nullptr, 16); }

}  // namespace kdr::str

using namespace kdr::str;

// Must run in each constructor before the object is used: the destructor and the narrow conversion
// free m_narrow, so it has to be null or a block from calloc. Calling it later would leak the
// current copy.
void CStr::Init() { m_narrow = nullptr; }
void CStr::Init1() { Init(); }

CStr::CStr() { Init(); }
// Goes through c_str(), so the text ends at the first zero byte in narrow.
CStr::CStr(const std::string& narrow) {
    Init();
    *this = narrow.c_str();
}
// Copies the text only. Sharing m_narrow would make both destructors free the same block.
CStr::CStr(const CStr& other) : m_text(other.m_text) { Init(); }
CStr::CStr(const std::wstring& text) : m_text(text) { Init(); }
CStr::CStr(unsigned int count, wchar_t c) : m_text(count, c) { Init(); }
CStr::CStr(wchar_t c) : m_text(1, c) { Init(); }
CStr::CStr(const wchar_t* text) : m_text(text) { Init(); }
// A null narrow leaves the new object empty, because the assignment then returns without touching
// the text.
CStr::CStr(const char* narrow) {
    Init();
    *this = narrow;
}
CStr::CStr(unsigned long value) {
    Init();
    appendDecimal(m_text, value);
}
CStr::CStr(void* pointer) {
    Init();
    appendPointer(m_text, pointer);
}
CStr::~CStr() { free(m_narrow); }

CStr& CStr::operator=(wchar_t c) {
    m_text.assign(1, c);
    return *this;
}
CStr& CStr::operator=(const wchar_t* text) {
    m_text = text;
    return *this;
}
// The old text survives a null argument and a failed allocation; neither is reported to the
// caller.
CStr& CStr::operator=(const char* narrow) {
    if (!narrow) return *this;
    size_t bytes = strlen(narrow);
    // One wide character per byte at most, and the terminator.
    auto* wide = static_cast<wchar_t*>(malloc((bytes + 1) * sizeof(wchar_t)));
    if (!wide) return *this;
    // The conversion result is not looked at, so the buffer starts as an empty string: if nothing
    // is written, the text becomes empty.
    wide[0] = 0;
    dep_strNormalToUnicode(narrow, -1, wide, static_cast<uint32_t>(bytes + 1));
    m_text = wide;
    free(wide);
    return *this;
}
CStr& CStr::operator=(std::wstring& text) {
    m_text = text;
    return *this;
}
CStr& CStr::operator=(const std::wstring& text) {
    m_text = text;
    return *this;
}
CStr& CStr::operator=(const CStr& other) {
    // The narrow copy stays: it is not part of the value.
    m_text = other.m_text;
    return *this;
}

// Defines the assignment and append pair for one number type. Both write decimal digits; the
// widened expression refers to the operator's parameter, so that parameter must keep the name
// value.
#define KDR_CSTR_NUMBER(type, widened)      \
    CStr& CStr::operator=(type value) {     \
        m_text.clear();                     \
        appendDecimal(m_text, widened);     \
        return *this;                       \
    }                                       \
    CStr& CStr::operator+=(type value) {    \
        appendDecimal(m_text, widened);     \
        return *this;                       \
    }

// Signed values are sign-extended to 64 bits and written as unsigned: -1 is 18446744073709551615.
KDR_CSTR_NUMBER(short, static_cast<uint64_t>(static_cast<int64_t>(value)))
KDR_CSTR_NUMBER(int, static_cast<uint64_t>(static_cast<int64_t>(value)))
KDR_CSTR_NUMBER(long, static_cast<uint64_t>(static_cast<int64_t>(value)))
KDR_CSTR_NUMBER(long long, static_cast<uint64_t>(value))
KDR_CSTR_NUMBER(unsigned int, static_cast<uint64_t>(value))
KDR_CSTR_NUMBER(unsigned long, static_cast<uint64_t>(value))
KDR_CSTR_NUMBER(unsigned long long, static_cast<uint64_t>(value))
#undef KDR_CSTR_NUMBER

CStr& CStr::operator=(void* pointer) {
    m_text.clear();
    appendPointer(m_text, pointer);
    return *this;
}

CStr& CStr::operator+=(bool value) {
    m_text.push_back(value ? L'1' : L'0');
    return *this;
}
CStr& CStr::operator+=(wchar_t c) {
    m_text.push_back(c);
    return *this;
}
CStr& CStr::operator+=(wchar_t* text) {
    m_text += text;
    return *this;
}
CStr& CStr::operator+=(const wchar_t* text) {
    m_text += text;
    return *this;
}
CStr& CStr::operator+=(std::wstring& text) {
    m_text += text;
    return *this;
}
CStr& CStr::operator+=(const std::wstring& text) {
    m_text += text;
    return *this;
}
CStr& CStr::operator+=(const CStr& other) {
    m_text += other.m_text;
    return *this;
}
// Two lower-case digits per byte, high half first: bytes 0A FF append "0aff". Null data appends
// nothing.
CStr& CStr::operator+=(const _SRawData& raw) {
    static const wchar_t hex[] = L"0123456789abcdef";
    if (!raw.data) return *this;
    m_text.reserve(m_text.size() + 2 * size_t(raw.size));
    for (unsigned int i = 0; i < raw.size; ++i) {
        m_text.push_back(hex[raw.data[i] >> 4]);
        m_text.push_back(hex[raw.data[i] & 0xF]);
    }
    return *this;
}

// Tests the number, not whether there is text: "0" and "xyz" are false, "abc" is true. The numeric
// conversions read hexadecimal although numbers are written in decimal, so a CStr made from 10
// reads back as 16.
CStr::operator bool() const { return readHex(m_text) != 0; }
// Only the low 16 bits remain: "18000" gives -32768.
CStr::operator short() const { return static_cast<short>(readHex(m_text)); }
CStr::operator int() const { return static_cast<int>(readHex(m_text)); }
CStr::operator long() const { return static_cast<long>(readHex(m_text)); }
CStr::operator unsigned long() const { return readHex(m_text); }
// Passing through uint32_t prevents sign extension: "FFFFFFFF" gives 4294967295 here, but -1 as
// int.
CStr::operator long long() const { return static_cast<long long>(static_cast<uint32_t>(readHex(m_text))); }
CStr::operator wchar_t() const { return m_text.empty() ? L'\0' : m_text[0]; }
CStr::operator const wchar_t*() const { return m_text.c_str(); }

// The object owns the returned copy. The next call frees it, as does the destructor, so callers
// must not keep or free the pointer. Later changes of the text do not reach a copy already handed
// out.
CStr::operator const char*() {
    free(m_narrow);
    m_narrow = nullptr;
    size_t n = m_text.size();
    // Zeroed: crc32 sums as many bytes as the text has characters, even if the conversion fails.
    m_narrow = static_cast<char*>(calloc(2 * n + 4, 1));
    if (!m_narrow) return nullptr;
    dep_strUnicodeToNormal(m_text.c_str(), -1, m_narrow, static_cast<uint32_t>(2 * n + 1));
    return m_narrow;
}

// Gives direct write access to the text; a narrow copy made earlier is not refreshed by such
// writes.
CStr::operator std::wstring&() { return m_text; }
CStr::operator const std::wstring&() const { return m_text; }

// An index equal to the length is allowed and reads the terminator, so asking for character 0
// there is true; beyond it the answer is false.
bool CStr::IsChar(unsigned int index, wchar_t c) const {
    return index <= m_text.size() && m_text.c_str()[index] == c;
}

// The end of the text counts as a separator: in "a\b" the indexes 1 and 3 match, while 4 is out of
// range.
bool CStr::IsCharFolderSep(unsigned int index) const {
    if (index > m_text.size()) return false;
    wchar_t c = m_text.c_str()[index];
    return c == L'\\' || c == L'/' || c == 0;
}

// Matches at the '|' of "|>" or at the end: in "a|>b" the indexes 1 and 4 match, 2 does not.
bool CStr::IsCharArchiveSep(unsigned int index) const {
    if (index > m_text.size()) return false;
    const wchar_t* p = m_text.c_str() + index;
    // p[1] is within the text or its terminator whenever p[0] is not the terminator.
    return p[0] == 0 || (p[0] == L'|' && p[1] == L'>');
}

// A count of 0xFFFFFFFF compares the whole texts; 0 finds them equal without looking at other.
int CStr::compare_nocase(const wchar_t* other, unsigned int count) const {
    if (count == 0) return 0;
    if (count == 0xFFFFFFFFu) return _wcsicmp(m_text.c_str(), other);
    return _wcsnicmp(m_text.c_str(), other, count);
}
int CStr::compare_nocase(const CStr& other, unsigned int count) const {
    return compare_nocase(other.m_text.c_str(), count);
}
int CStr::compare_nocase(const std::wstring& other, unsigned int count) const {
    return compare_nocase(other.c_str(), count);
}

// The 16-bit cast keeps characters in 0 to 65535, so -1 can only mean an empty text.
int CStr::LastChar() { return m_text.empty() ? -1 : static_cast<int>(static_cast<uint16_t>(m_text.back())); }

// The comparison is case-sensitive. An empty prefix matches and removes nothing.
bool CStr::DelStartup(const CStr& prefix) {
    if (m_text.find(prefix.m_text) != 0) return false;
    m_text.erase(0, prefix.m_text.size());
    return true;
}

// Removes the leading quotes and at most as many trailing ones: ""a" becomes a, while "a"" keeps
// one quote at the end. With single set, both kinds count and need not pair up. The result is 0 in
// each case.
unsigned long CStr::EraseQuotes(bool single) {
    auto isQuote = [single](wchar_t c) { return c == L'"' || (single && c == L'\''); };
    size_t n = 0;
    while (n < m_text.size() && isQuote(m_text[n])) ++n;
    // Without a leading quote the trailing ones stay.
    if (n == 0) return 0;
    m_text.erase(0, n);
    for (size_t removed = 0; removed < n && !m_text.empty() && isQuote(m_text.back()); ++removed) m_text.pop_back();
    return 0;
}

void CStr::Normalize(bool upper) {
    if (m_text.empty()) return;
    if (upper)
        _wcsupr(m_text.data());
    else
        _wcslwr(m_text.data());
}

// Writes the bare characters, two bytes each, with no terminator or byte order mark. The limit
// keeps the byte count in 32 bits: 0x7FFFFFFF characters are 0xFFFFFFFE bytes, one more would wrap
// to 0.
unsigned long CStr::Write(void* file) const {
    // Far beyond any string: a text of more than 2 GiB of characters cannot be given in one count.
    if (m_text.size() > 0x7FFFFFFFu) return ERROR_INVALID_PARAMETER;
    return dep_fsWriteFile(file, m_text.data(), static_cast<uint32_t>(2 * m_text.size()), nullptr);
}

// With lower set, the stored text itself is changed, not just the summed bytes. It happens before
// the narrow copy is made, so that copy is lower-case too.
unsigned long CStr::crc32(bool lower, bool narrow) {
    if (lower && !m_text.empty()) _wcslwr(m_text.data());
    uint32_t n = static_cast<uint32_t>(m_text.size());
    if (narrow) {
        // This conversion replaces m_narrow, so a narrow pointer obtained before the call is no
        // longer valid.
        const char* copy = *this;
        // Without memory for the copy there is nothing to sum.
        return copy ? crcGenerate32(copy, n, 0) : crcGenerate32("", 0, 0);
    }
    return crcGenerate32(m_text.data(), 2 * n, 0);
}
