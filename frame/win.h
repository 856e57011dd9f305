// The one entry to windows.h for the whole tree.
//
// The target version is pinned once, by the build (CMakeLists.txt), not here: every C++ standard header
// includes mingw-w64's _mingw.h, which sets its own default (0x0A00) when nothing is defined yet, so a
// definition in this header would come too late in any unit that includes <string> first. This header
// refuses a unit that sees another version.
#pragma once

#if !defined(_WIN32_WINNT) || _WIN32_WINNT != 0x0601 || !defined(WINVER) || WINVER != 0x0601
#error "the tree targets Windows 7: _WIN32_WINNT and WINVER are 0x0601, set by the build"
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
