#include "config/tests/ini_text.h"

#include "frame/win.h"
#include "testing/guard_page.h"
#include "testing/kdr_test.h"

#include <stdio.h>

namespace initest {

std::vector<uint8_t> encode(const std::wstring& text, Encoding encoding) {
    std::vector<uint8_t> out;
    auto units = [&](bool bigEndian) {
        for (wchar_t c : text) {
            uint8_t lo = static_cast<uint8_t>(c & 0xFF), hi = static_cast<uint8_t>(c >> 8);
            out.push_back(bigEndian ? hi : lo);
            out.push_back(bigEndian ? lo : hi);
        }
    };
    // Appends behind whatever out already holds, so a mark set before the call stays in front. The
    // first conversion only measures; both get an explicit length, so no terminating zero ends up
    // in the bytes.
    auto utf8 = [&] {
        int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<char*>(out.data() + at),
                            n, nullptr, nullptr);
    };
    switch (encoding) {
    case Encoding::ansi: {
        int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<char*>(out.data()), n,
                            nullptr, nullptr);
        break;
    }
    case Encoding::utf8Mark:
        out = {0xEF, 0xBB, 0xBF};
        utf8();
        break;
    case Encoding::utf8NoMark:
        utf8();
        break;
    case Encoding::utf16Mark:
        out = {0xFF, 0xFE};
        units(false);
        break;
    case Encoding::utf16NoMark:
        units(false);
        break;
    case Encoding::utf16BigEndianMark:
        out = {0xFE, 0xFF};
        units(true);
        break;
    case Encoding::utf16BigEndianNoMark:
        units(true);
        break;
    }
    return out;
}

Lookup extract(const void* block, uint32_t size, const wchar_t* section, const wchar_t* key,
               const wchar_t* defaultValue, uint32_t capacity, uint32_t flags) {
    std::vector<wchar_t> output(capacity + 1, L'#');
    uint32_t length = capacity;
    Lookup r;
    r.rc = iniExtractFromMap(block, size, section, key, defaultValue, capacity ? output.data() : nullptr, &length,
                             flags);
    r.length = length;
    // The value ends at the first zero or at capacity, so output without a terminator is not read
    // past its end. After an error it stays empty.
    if (capacity && r.rc == 0) r.value.assign(output.data(), wcsnlen(output.data(), capacity));
    return r;
}

Lookup extract(const std::vector<uint8_t>& bytes, const wchar_t* section, const wchar_t* key,
               const wchar_t* defaultValue, uint32_t capacity, uint32_t flags) {
    kdrtest::PageGuardedBytes block(bytes);
    return extract(block.data(), block.size(), section, key, defaultValue, capacity, flags);
}

}  // namespace initest
