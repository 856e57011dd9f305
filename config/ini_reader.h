// The own INI reader: finds a section, its body or a value in a text block held in memory (a mapped
// file). It never reads outside the block and keeps no state.
#pragma once

#include <stdint.h>
#include <wchar.h>

namespace kdr::config {

enum class IniEncoding { narrow, utf8, utf16, utf16BigEndian };

// The text after its byte-order mark. units counts bytes for narrow and UTF-8 text and 16-bit units
// for UTF-16 (an odd trailing byte is not part of the text).
struct IniText {
    IniEncoding encoding;
    const void* text;
    uint32_t units;
};

// Decides the encoding from the first bytes of the block (marks, or the zero bytes of mark-less
// UTF-16 in its first eight bytes).
IniText classifyIniText(const void* block, uint32_t size);

// A range of the text in its units.
struct IniRange {
    uint32_t start = 0;
    uint32_t length = 0;
};

// Search results beside 0.
constexpr uint32_t kIniKeyMissing = 2;      // ERROR_FILE_NOT_FOUND
constexpr uint32_t kIniSectionMissing = 3;  // ERROR_PATH_NOT_FOUND

// Without a section the whole text is found; with a section but no key, the section's body; with
// both, the value of the first matching entry of the first matching section. Names are compared
// without regard to case over exactly their length. 0, kIniSectionMissing or kIniKeyMissing.
uint32_t findInNarrowText(const char* text, uint32_t length, const char* section, const char* key, IniRange& found);
// The same over UTF-16 units; text must be aligned to 2 bytes.
uint32_t findInWideText(const wchar_t* text, uint32_t length, const wchar_t* section, const wchar_t* key,
                        IniRange& found);

}  // namespace kdr::config
