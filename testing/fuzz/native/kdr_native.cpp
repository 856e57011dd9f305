// The 16-bit wide functions of the native shim (see kdr_native.h).
#include <stddef.h>
#include <wchar.h>

namespace {
// Moves only ASCII capitals, by 32: 'A' (65) becomes 'a' (97), while 'É' stays as it is. Callers
// widen through an unsigned type first, so a high character never arrives as a huge sign-extended
// value.
inline unsigned fold(unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

extern "C" {

size_t wcslen(const wchar_t* s) noexcept {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
// The bound is tested before the unit is read, so an unterminated buffer of exactly max units is
// not read past its end.
size_t wcsnlen(const wchar_t* s, size_t max) noexcept {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}
wchar_t* wcschr(const wchar_t* s, wchar_t c) noexcept {
    for (;; ++s) {
        // The match is tested before the terminator, so a search for the zero unit returns a
        // pointer to the terminator, as the standard asks.
        if (*s == c) return const_cast<wchar_t*>(s);
        if (!*s) return nullptr;
    }
}
int wcsncmp(const wchar_t* a, const wchar_t* b, size_t n) noexcept {
    for (; n; --n, ++a, ++b) {
        unsigned x = static_cast<unsigned short>(*a), y = static_cast<unsigned short>(*b);
        if (x != y) return x < y ? -1 : 1;
        // Both units are equal here, so one zero test finds the end of both strings.
        if (!x) return 0;
    }
    return 0;
}
// The largest size_t serves as no limit; the first difference or the shared terminator ends the
// loop.
int wcscmp(const wchar_t* a, const wchar_t* b) noexcept { return wcsncmp(a, b, static_cast<size_t>(-1)); }
// Unlike wcsncmp, a zero unit does not end the comparison: all n units count.
int wmemcmp(const wchar_t* a, const wchar_t* b, size_t n) noexcept {
    for (; n; --n, ++a, ++b)
        if (*a != *b) return static_cast<unsigned short>(*a) < static_cast<unsigned short>(*b) ? -1 : 1;
    return 0;
}
wchar_t* wmemchr(const wchar_t* s, wchar_t c, size_t n) noexcept {
    for (; n; --n, ++s)
        if (*s == c) return const_cast<wchar_t*>(s);
    return nullptr;
}
wchar_t* wmemcpy(wchar_t* d, const wchar_t* s, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return d;
}
wchar_t* wmemmove(wchar_t* d, const wchar_t* s, size_t n) noexcept {
    // The direction protects overlapping ranges. Moving three units from s to s + 1 in ascending
    // order would overwrite s[1] before it was read, so a destination above the source is filled
    // from the end.
    if (d < s)
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    else
        for (size_t i = n; i; --i) d[i - 1] = s[i - 1];
    return d;
}
wchar_t* wmemset(wchar_t* d, wchar_t c, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) d[i] = c;
    return d;
}
wchar_t* kdrn_wcsupr(wchar_t* s) {
    for (wchar_t* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<wchar_t>(*p - 32);
    return s;
}
wchar_t* kdrn_wcslwr(wchar_t* s) {
    for (wchar_t* p = s; *p; ++p) *p = static_cast<wchar_t>(fold(static_cast<unsigned short>(*p)));
    return s;
}
int kdrn_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        // Folding to lower case also decides the order: '_' (95) sorts before 'A', which is
        // compared as 97.
        unsigned x = fold(static_cast<unsigned short>(*a)), y = fold(static_cast<unsigned short>(*b));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}
int kdrn_wcsicmp(const wchar_t* a, const wchar_t* b) { return kdrn_wcsnicmp(a, b, static_cast<size_t>(-1)); }
int kdrn_strnicmp(const char* a, const char* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        unsigned x = fold(static_cast<unsigned char>(*a)), y = fold(static_cast<unsigned char>(*b));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}
int kdrn_stricmp(const char* a, const char* b) { return kdrn_strnicmp(a, b, static_cast<size_t>(-1)); }

}  // extern "C"
