// Test helpers: INI text in each encoding, and calls of the own reader that return the value as a
// string.
#pragma once

#include "kdrCmnBS.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace initest {

enum class Encoding { ansi, utf8Mark, utf16Mark, utf16NoMark, utf16BigEndianMark, utf16BigEndianNoMark, utf8NoMark };

// text (ASCII or Latin-1 only for ansi) as the bytes of a file in the encoding.
std::vector<uint8_t> encode(const std::wstring& text, Encoding encoding);

struct Lookup {
    unsigned long rc;
    std::wstring value;
    uint32_t length;
};

// iniExtractFromMap with an output of capacity characters.
Lookup extract(const void* block, uint32_t size, const wchar_t* section, const wchar_t* key,
               const wchar_t* defaultValue = nullptr, uint32_t capacity = 4096, uint32_t flags = 0);
Lookup extract(const std::vector<uint8_t>& bytes, const wchar_t* section, const wchar_t* key,
               const wchar_t* defaultValue = nullptr, uint32_t capacity = 4096, uint32_t flags = 0);

}  // namespace initest
