// The INI reader on hostile text of every encoding: whatever it finds lies inside the text, and a
// value it finds under a key and section is found again when its section is searched alone.
#include "config/ini_reader.h"
#include "testing/fuzz/fuzz_input.h"

#include <string>

using kdrfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    Input in(data, size);
    // Section and key names come first, as narrow text of up to 15 bytes each (0 for none).
    const uint8_t sectionLength = in.byte() & 15, keyLength = in.byte() & 15;
    std::vector<uint8_t> sectionBytes = in.bytes(sectionLength), keyBytes = in.bytes(keyLength);
    std::string section(sectionBytes.begin(), sectionBytes.end()), key(keyBytes.begin(), keyBytes.end());
    std::vector<uint8_t> block = in.rest();
    auto copy = kdrfuzz::exactCopy(block);

    kdr::config::IniText text = kdr::config::classifyIniText(copy.get(), static_cast<uint32_t>(block.size()));
    const size_t unit = text.encoding == kdr::config::IniEncoding::utf16 ||
                                text.encoding == kdr::config::IniEncoding::utf16BigEndian
                            ? 2
                            : 1;
    KDRFUZZ_CHECK(kdrfuzz::inside(text.text, text.units * unit, copy.get(), block.size()));

    kdr::config::IniRange found, body;
    uint32_t rc, bodyRc;
    const char* s = section.empty() ? nullptr : section.c_str();
    const char* k = key.empty() ? nullptr : key.c_str();
    if (unit == 1) {
        const char* t = static_cast<const char*>(text.text);
        rc = kdr::config::findInNarrowText(t, text.units, s, k, found);
        bodyRc = kdr::config::findInNarrowText(t, text.units, s, nullptr, body);
    } else {
        if (text.encoding != kdr::config::IniEncoding::utf16) return 0;
        // The reader wants aligned units: a mark-less block is, one after its mark is 2 bytes in.
        std::wstring ws(section.begin(), section.end()), wk(key.begin(), key.end());
        const wchar_t* t = static_cast<const wchar_t*>(text.text);
        rc = kdr::config::findInWideText(t, text.units, s ? ws.c_str() : nullptr, k ? wk.c_str() : nullptr, found);
        bodyRc = kdr::config::findInWideText(t, text.units, s ? ws.c_str() : nullptr, nullptr, body);
    }
    KDRFUZZ_CHECK(rc == 0 || rc == kdr::config::kIniKeyMissing || rc == kdr::config::kIniSectionMissing);
    if (rc == 0) {
        KDRFUZZ_CHECK(found.start <= text.units && found.length <= text.units - found.start);
        // A found value lies inside its section's body.
        KDRFUZZ_CHECK(bodyRc == 0);
        if (k) KDRFUZZ_CHECK(found.start >= body.start && found.start + found.length <= body.start + body.length);
    }
    if (rc == kdr::config::kIniSectionMissing) KDRFUZZ_CHECK(bodyRc == kdr::config::kIniSectionMissing);
    return 0;
}
