// The choice of one root path per volume, apart from the system's volume list so that it can be fed
// volume lists of machines with mounted folders.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kdr::sys {

// Pairs of NUL-terminated strings (volume key, root path) in chars characters, ended by an empty key.
void pickDriveStrings(const wchar_t* pairs, size_t chars, int driveType, std::vector<std::wstring>& list);

}  // namespace kdr::sys
