// Force-included into every native (Linux) build of a parsing core. The cores are written for the
// Windows runtime: 16-bit wchar_t (-fshort-wchar) and a few functions that glibc lacks.
//
// glibc's wide functions work on 32-bit units, so kdr_native.cpp defines every one the cores, the
// targets or libstdc++'s char_traits<wchar_t> call under its own name, for 16-bit units; those
// definitions take the place of glibc's (and of the sanitizer's interceptors) in the whole program.
// They are not macros: libstdc++'s <cwchar> #undefs such names. std::wstring is instantiated in the
// program itself (_GLIBCXX_ASSERTIONS turns off the library's 32-bit instantiation).
#pragma once

#ifndef __cplusplus
#error "the native shim is for C++ cores"
#endif

static_assert(sizeof(wchar_t) == 2, "native core builds need -fshort-wchar");

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#define __cdecl
#define __declspec(x)

// The Windows runtime's own names; its "C" locale folds only ASCII letters.
extern "C" {
wchar_t* kdrn_wcsupr(wchar_t* s);
wchar_t* kdrn_wcslwr(wchar_t* s);
int kdrn_wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
int kdrn_wcsicmp(const wchar_t* a, const wchar_t* b);
int kdrn_strnicmp(const char* a, const char* b, size_t n);
int kdrn_stricmp(const char* a, const char* b);
}
#define _wcsupr kdrn_wcsupr
#define _wcslwr kdrn_wcslwr
#define _wcsnicmp kdrn_wcsnicmp
#define _wcsicmp kdrn_wcsicmp
#define _strnicmp kdrn_strnicmp
#define _stricmp kdrn_stricmp
