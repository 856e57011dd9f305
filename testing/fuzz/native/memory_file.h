// The native stand-in of CGenericFile for the cores that read and write through codec/ggz_file.h: a
// growable byte vector with a position, and a read limit that makes a read fail part way (a file error
// the core must tell from the end).
#pragma once

#include <stdint.h>

#include <vector>

class CGenericFile {
public:
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    uint64_t failReadsFrom = UINT64_MAX;  // a read that reaches this offset fails
    bool failWrites = false;
    unsigned long lastError = 0;
};
