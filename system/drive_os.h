// The volume, search and version facts the path and tracker code need that kdrCmnOS does not offer
// yet. They have the shape of the OS-layer entries they stand for, so that they can move there.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <string>

namespace kdr::sys {

// One search: the folder's entries one by one ("." and ".." included).
struct FindEntry {
    uint32_t attributes = 0;
    std::wstring name;
};

// Opens a search of every entry of folder (which ends with '\'). 0 or the system's error; *find is
// null on failure.
uint32_t findFirstFile(const wchar_t* folder, void** find, FindEntry* entry);
// 0, 18 after the last entry, or the system's error.
uint32_t findNextFile(void* find, FindEntry* entry);
void findClose(void* find);

// Pairs of NUL-terminated strings, a volume key (its volume GUID name) and a root path (its drive
// root or a folder it is mounted on), ended by an empty key, into buffer (capacity *size characters).
// 0; 234 with *size set to the characters needed; or the system's error. With flag 0x10 every root
// path of a volume is listed, else only its first.
uint32_t getVolumeNames(uint32_t reserved, wchar_t* buffer, uint32_t* size, uint32_t flags);
constexpr uint32_t kVolumeNamesAllPaths = 0x10;

// The drive type of a root path (GetDriveTypeW); 0, or 15 when it has none.
uint32_t getDriveType(const wchar_t* path, uint32_t* type);

bool isWin64();
bool isWinVistaOrBetter();

}  // namespace kdr::sys
