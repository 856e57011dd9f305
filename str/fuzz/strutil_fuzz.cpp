// Wildcard matching and memory searches on hostile input: no read outside the strings and blocks,
// results inside the block and equal to what was sought, and a pattern without wildcards matching
// exactly the texts equal to it.
#include "kdrbs/strutil.h"
#include "testing/fuzz/fuzz_input.h"

#include <algorithm>

using kdrfuzz::Input;

namespace {

bool hasWildcard(const wchar_t* p) {
    for (; *p; ++p)
        if (*p == L'*' || *p == L'?' || *p == L'<') return true;
    return false;
}

bool asciiEqualIgnoringCase(const wchar_t* a, const wchar_t* b) {
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    return *a == *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    Input in(data, size);
    const uint8_t mode = in.byte();
    if (mode & 1) {
        // Flags without the case bits: both sides are folded by the matcher itself.
        uint32_t flags = (mode & 2) ? STR_WILDCARD_DIGIT : 0;
        auto pattern = in.wideUntilZero();
        auto text = in.wideUntilZero();
        bool matched = strMatchesWildcards(pattern.get(), text.get(), flags);
        if (!hasWildcard(pattern.get())) {
            // Case folding of letters beyond ASCII follows the runtime's tables; decide only ASCII texts.
            bool ascii = true;
            for (const wchar_t* p = pattern.get(); *p; ++p) ascii &= *p < 0x80;
            for (const wchar_t* p = text.get(); *p; ++p) ascii &= *p < 0x80;
            if (ascii) KDRFUZZ_CHECK(matched == asciiEqualIgnoringCase(pattern.get(), text.get()));
        }
        KDRFUZZ_CHECK(strMatchesWildcards(L"*", text.get(), flags));
        return 0;
    }
    const uint8_t value = in.byte();
    const int32_t count = static_cast<int8_t>(in.byte());
    const size_t needleLength = in.byte() & 31;
    std::vector<uint8_t> needle = in.bytes(needleLength);
    std::vector<uint8_t> block = in.rest();
    auto blockCopy = kdrfuzz::exactCopy(block);
    auto needleCopy = kdrfuzz::exactCopy(needle);
    const int32_t length = static_cast<int32_t>(block.size());

    unsigned char* run = strFindMemoryBytes(blockCopy.get(), length, value, count);
    if (run) {
        const size_t want = count > 1 ? static_cast<size_t>(count) : 1;
        KDRFUZZ_CHECK(kdrfuzz::inside(run, want, blockCopy.get(), block.size()));
        for (size_t i = 0; i < want; ++i) KDRFUZZ_CHECK(run[i] == value);
    }
    unsigned char* found = strFindMemoryBuffer(blockCopy.get(), static_cast<uint32_t>(block.size()), needleCopy.get(),
                                               static_cast<uint32_t>(needle.size()));
    // The first occurrence, as a plain search finds it.
    const uint8_t* expected = nullptr;
    if (needle.size() <= block.size())
        for (size_t i = 0; i + needle.size() <= block.size() && !expected; ++i)
            if (std::equal(needle.begin(), needle.end(), block.begin() + i)) expected = blockCopy.get() + i;
    KDRFUZZ_CHECK(found == expected);
    return 0;
}
