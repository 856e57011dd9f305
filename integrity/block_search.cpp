// The three block searches. Offsets are 64-bit and every read is checked against the file's size
// by subtraction; a read that fails ends a search with nothing found.
#include "integrity/block_search.h"

#include <stdlib.h>
#include <string.h>

namespace kdr::integrity {

namespace {

const uint8_t kTextMagic[8] = {'K', 'D', 'R', 'S', 'i', 'g', 'n', 'A'};
const uint8_t kBinaryMagic[8] = {'K', 'D', 'R', 'S', 'i', 'g', 'n', 'd'};
const uint8_t kMd5Magic[8] = {'K', 'D', 'R', '_', 'M', 'D', '5', 'a'};

constexpr uint32_t kTextBudget = 64;   // trailing bytes <= 0x20 after a text block: at most 63
constexpr uint32_t kMd5Budget = 100;   // trailing bytes after an MD5 stamp: at most 99
constexpr uint32_t kBinaryZeroPad = 6;  // zero bytes between a binary block and the certificate table

bool readAt(ByteSource& file, uint64_t offset, void* out, uint32_t length) {
    const uint64_t size = file.size();
    if (offset > size || size - offset < length) return false;
    return file.read(offset, out, length);
}

bool isMagic(const uint8_t* window, const uint8_t* magic) { return memcmp(window, magic, 8) == 0; }

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Where a PE image's attribute certificate table begins, or 0.
uint64_t certificateTableOffset(ByteSource& file) {
    uint8_t mz[2], e[4], header[8];
    if (!readAt(file, 0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return 0;
    if (!readAt(file, 0x3C, e, 4)) return 0;
    const uint64_t pe = le32(e);
    // The signature and the machine type, the first field of the file header.
    if (!readAt(file, pe, header, 6) || memcmp(header, "PE\0\0", 4) != 0) return 0;
    const uint16_t machine = static_cast<uint16_t>(header[4] | header[5] << 8);
    // The entry's place follows the machine type, not the optional header's magic.
    const bool wide = machine == 0x8664 || machine == 0x200 || machine == 0x284;
    uint8_t entry[4];
    if (!readAt(file, pe + (wide ? 168 : 152), entry, 4)) return 0;
    return le32(entry);
}

// The text block whose closing magic starts at p.
bool takeTextBlock(ByteSource& file, uint64_t p, FoundBlock& found) {
    if (p < kTextBlockSize - 8) return false;
    uint8_t block[kTextBlockSize];
    if (!readAt(file, p - (kTextBlockSize - 8), block, kTextBlockSize) || !isMagic(block, kTextMagic)) return false;
    found.kind = BlockKind::text;
    found.start = p - (kTextBlockSize - 8);
    decodeHexPairs(block + 8, 40, found.signature);
    return true;
}

bool isHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

void decodeHexPairs(const uint8_t* text, uint32_t pairs, uint8_t* out) {
    for (uint32_t i = 0; i < pairs; ++i) {
        char pair[3] = {static_cast<char>(text[2 * i]), static_cast<char>(text[2 * i + 1]), 0};
        out[i] = static_cast<uint8_t>(strtoul(pair, nullptr, 16));
    }
}

bool findBinaryBlock(ByteSource& file, FoundBlock& found) {
    const uint64_t size = file.size();
    if (size < kBinaryBlockSize) return false;
    uint8_t window[8];
    uint64_t end;
    if (readAt(file, size - 8, window, 8) && isMagic(window, kBinaryMagic)) {
        end = size;
    } else {
        end = certificateTableOffset(file);
        if (end == 0) return false;
        for (uint32_t i = 0; i < kBinaryZeroPad && end > 0; ++i) {
            uint8_t b;
            if (!readAt(file, end - 1, &b, 1) || b != 0) break;
            --end;
        }
        if (end < kBinaryBlockSize || !readAt(file, end - 8, window, 8) || !isMagic(window, kBinaryMagic)) return false;
    }
    found.kind = BlockKind::binary;
    found.start = end - kBinaryBlockSize;
    return readAt(file, found.start, found.signature, 40);
}

bool findTextBlock(ByteSource& file, bool counting, bool wantSeveral, FoundBlock& found) {
    const uint64_t size = file.size();
    if (size < kTextBlockSize) return false;
    int64_t p = static_cast<int64_t>(size - 8);
    uint32_t budget = kTextBudget;
    uint32_t matches = 0;
    int64_t first = 0;
    uint8_t window[8];
    while (budget > 0 && p > 0) {
        if (!readAt(file, static_cast<uint64_t>(p), window, 8)) return false;
        if (isMagic(window, kTextMagic)) {
            if (!counting) return takeTextBlock(file, static_cast<uint64_t>(p), found);
            // Matches take nothing from the budget.
            ++matches;
            if (matches == 1) {
                first = p;
                uint8_t digits[80];
                if (p <= 80 || !readAt(file, static_cast<uint64_t>(p - 80), digits, 80)) {
                    p -= 8;
                } else {
                    bool allHex = true;
                    for (uint8_t c : digits) allHex = allHex && isHexDigit(c);
                    // Over the block's digits to its opening magic, which is met next as match two.
                    p -= allHex ? 88 : 9;
                }
            } else if (matches == 2) {
                p -= 8;
            } else {
                // The closing magic of an earlier block.
                if (wantSeveral) found.several = true;
                return takeTextBlock(file, static_cast<uint64_t>(p), found);
            }
            continue;
        }
        if (window[7] > 0x20) break;
        --budget;
        --p;
    }
    if (counting && matches > 0 && wantSeveral) {
        found.several = false;
        return takeTextBlock(file, static_cast<uint64_t>(first), found);
    }
    return false;
}

bool findMd5Block(ByteSource& file, FoundBlock& found) {
    const uint64_t size = file.size();
    if (size < 8) return false;
    uint64_t p = size - 8;
    uint32_t budget = kMd5Budget;
    uint8_t window[8];
    for (;;) {
        if (!readAt(file, p, window, 8)) return false;
        if (isMagic(window, kMd5Magic)) break;
        if (p == 0) return false;
        --budget;
        --p;
        if (budget == 0 || p == 0) return false;
    }
    // The first match is the closing magic; the search does not go on past it.
    if (p < kMd5BlockSize - 8) return false;
    uint8_t block[kMd5BlockSize];
    if (!readAt(file, p - (kMd5BlockSize - 8), block, kMd5BlockSize) || !isMagic(block, kMd5Magic)) return false;
    found.kind = BlockKind::md5;
    found.start = p - (kMd5BlockSize - 8);
    memset(found.signature, 0, sizeof found.signature);
    decodeHexPairs(block + 8, 16, found.signature);
    return true;
}

}  // namespace kdr::integrity
