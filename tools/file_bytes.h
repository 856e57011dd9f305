// Whole-file reading and writing for the converter subcommands.
#pragma once

#include "kdrCmnBS.h"

#include <stdint.h>

#include <string>
#include <vector>

// Reads the whole file; false when it cannot be opened or read.
inline bool readFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes) {
    CGenericFile file(path, 0, 0, true);
    if (file.error() || file.size() > 0x7FFFFFFF) return false;
    bytes.resize(static_cast<size_t>(file.size()));
    unsigned int n = static_cast<unsigned int>(bytes.size());
    return bytes.empty() || file.readin(bytes.data(), n);
}

// Creates or replaces the file with the bytes.
inline bool writeFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    CGenericFile file(path, 1, 1, false);
    unsigned int n = static_cast<unsigned int>(bytes.size());
    return !file.error() && (bytes.empty() || file.writein(bytes.data(), n));
}
