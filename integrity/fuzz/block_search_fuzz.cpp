// The signed-file block searches over memory: every read stays inside the bytes, the searches read a
// bounded number of windows, a block they report lies whole inside the file between its two magics,
// and its signature bytes are the block's own (binary) or the hex pairs of its text (text, MD5).
#include "integrity/block_search.h"
#include "integrity/fuzz/memory_source.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::integrity;
using kdrfuzz::MemorySource;

namespace {

const char kText[] = "KDRSignA", kBinary[] = "KDRSignd", kMd5[] = "KDR_MD5a";

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// When every character is a hex digit, the pairs decode as plain hex.
void checkHex(const uint8_t* text, uint32_t pairs, const uint8_t* signature) {
    for (uint32_t i = 0; i < 2 * pairs; ++i)
        if (hexValue(text[i]) < 0) return;
    for (uint32_t i = 0; i < pairs; ++i)
        KDRFUZZ_CHECK(signature[i] == (hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1])));
}

void checkFound(const uint8_t* bytes, uint64_t size, const FoundBlock& found) {
    const char* magic = found.kind == BlockKind::text ? kText : found.kind == BlockKind::binary ? kBinary : kMd5;
    const uint32_t blockSize = found.kind == BlockKind::text     ? kTextBlockSize
                               : found.kind == BlockKind::binary ? kBinaryBlockSize
                                                                 : kMd5BlockSize;
    KDRFUZZ_CHECK(found.start <= size && size - found.start >= blockSize);
    const uint8_t* block = bytes + found.start;
    KDRFUZZ_CHECK(memcmp(block + blockSize - 8, magic, 8) == 0);
    if (found.kind == BlockKind::binary) {
        KDRFUZZ_CHECK(memcmp(found.signature, block, 40) == 0);
        return;
    }
    KDRFUZZ_CHECK(memcmp(block, magic, 8) == 0);
    if (found.kind == BlockKind::text) {
        checkHex(block + 8, 40, found.signature);
    } else {
        checkHex(block + 8, 16, found.signature);
        for (int i = 16; i < 40; ++i) KDRFUZZ_CHECK(found.signature[i] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    kdrfuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t fault = in.byte();
    const std::vector<uint8_t> body = in.rest();
    auto bytes = kdrfuzz::exactCopy(body);
    const uint64_t length = body.size();
    // Bit 7: reads fail from an offset inside the file.
    const uint64_t failFrom = (fault & 0x80) ? length * (fault & 0x7F) / 128 : UINT64_MAX;

    for (int search = 0; search < 5; ++search) {
        MemorySource source(bytes.get(), length, failFrom);
        FoundBlock found;
        bool ok;
        switch (search) {
        case 0: ok = findBinaryBlock(source, found); break;
        case 1: ok = findMd5Block(source, found); break;
        default: {
            const bool counting = search >= 3, wantSeveral = search == 4 || (mode & 1);
            ok = findTextBlock(source, counting, wantSeveral, found);
            if (ok && !wantSeveral) KDRFUZZ_CHECK(!found.several);
        }
        }
        // Windows of 8 bytes, one step per byte of the trailing budget at most.
        KDRFUZZ_CHECK(source.reads <= 200);
        if (ok) {
            checkFound(bytes.get(), length, found);
            if (failFrom != UINT64_MAX) KDRFUZZ_CHECK(found.start < failFrom);
        }
        // A fault changes nothing about what the same search finds where it could read everything.
        if (failFrom != UINT64_MAX) continue;
        MemorySource again(bytes.get(), length, UINT64_MAX);
        FoundBlock second;
        const bool twice = search == 0   ? findBinaryBlock(again, second)
                           : search == 1 ? findMd5Block(again, second)
                                         : findTextBlock(again, search >= 3, search == 4 || (mode & 1), second);
        KDRFUZZ_CHECK(twice == ok);
        if (ok) KDRFUZZ_CHECK(second.start == found.start && memcmp(second.signature, found.signature, 40) == 0);
    }
    return 0;
}
