// A strict reading of compound files for the fuzz targets, separate from the reader: sector sizes
// 512 or 4096 only, every sector of a table or chain wholly inside the file, no sector met twice.
// Anything else is "not well-formed", and the targets compare nothing for it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include "containers/byte_order.h"
#include "containers/compound_file.h"

namespace kdrfuzz {

using namespace kdr::containers;


struct Strict {
    const uint8_t* file;
    size_t size;
    uint32_t sectorSize = 0;
    std::vector<uint32_t> fat, miniFat, miniStream;
    std::vector<uint8_t> directory;

    const uint8_t* sector(uint32_t n) const {
        const uint64_t at = (uint64_t(n) + 1) * sectorSize;
        return at + sectorSize <= size ? file + at : nullptr;
    }
    // The chain from start through table; false on a loop, a number outside the table or too many.
    bool chain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint32_t>& out, uint64_t wanted) const {
        out.clear();
        std::set<uint32_t> seen;
        for (uint32_t n = start; n < table.size() && out.size() < wanted; n = table[n]) {
            if (!seen.insert(n).second) return false;
            out.push_back(n);
        }
        return wanted == ~0ull || out.size() == wanted;
    }
    bool sectorsInFile(const std::vector<uint32_t>& sectors) const {
        for (uint32_t n : sectors)
            if (!sector(n)) return false;
        return true;
    }
    bool read() {
        if (size < 512 || memcmp(file, kCompoundSignature, 8) != 0) return false;
        const uint16_t shift = le16(file + 30);
        if ((shift != 9 && shift != 12) || le16(file + 32) != 6 || le32(file + 56) != kMiniStreamCutoff) return false;
        sectorSize = 1u << shift;
        const uint32_t fatSectors = le32(file + 44);
        if (fatSectors == 0 || fatSectors > kHeaderDifatEntries || le32(file + 72) != 0) return false;
        for (uint32_t k = 0; k < fatSectors; ++k) {
            const uint8_t* s = sector(le32(file + 76 + 4 * k));
            if (!s) return false;
            for (uint32_t w = 0; w < sectorSize / 4; ++w) fat.push_back(le32(s + 4 * w));
        }
        std::vector<uint32_t> sectors;
        if (!chain(le32(file + 60), fat, sectors, ~0ull) || !sectorsInFile(sectors)) return false;
        for (uint32_t n : sectors)
            for (uint32_t w = 0; w < sectorSize / 4; ++w) miniFat.push_back(le32(sector(n) + 4 * w));
        if (!chain(le32(file + 48), fat, sectors, ~0ull) || sectors.empty() || !sectorsInFile(sectors)) return false;
        for (uint32_t n : sectors) directory.insert(directory.end(), sector(n), sector(n) + sectorSize);
        return chain(le32(&directory[116]), fat, miniStream, ~0ull) && sectorsInFile(miniStream);
    }
    // The bytes of a stream of size bytes from start, or false.
    bool stream(uint32_t start, uint32_t bytes, std::vector<uint8_t>& out) const {
        out.clear();
        const bool mini = bytes < kMiniStreamCutoff;
        const uint32_t unit = mini ? 64 : sectorSize;
        std::vector<uint32_t> units;
        if (!chain(start, mini ? miniFat : fat, units, (uint64_t(bytes) + unit - 1) / unit)) return false;
        for (uint32_t u : units) {
            const uint32_t take = std::min<uint32_t>(unit, bytes - static_cast<uint32_t>(out.size()));
            const uint8_t* p;
            if (mini) {
                const uint64_t at = uint64_t(u) * 64;
                if (at / sectorSize >= miniStream.size()) return false;
                p = sector(miniStream[at / sectorSize]) + at % sectorSize;
            } else {
                if (!(p = sector(u))) return false;
            }
            out.insert(out.end(), p, p + take);
        }
        return true;
    }
};

}  // namespace kdrfuzz
