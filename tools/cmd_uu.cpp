// kdrtool uu enc|dec IN OUT: the file as uuencode lines (CR LF, no begin or end line), or back. Both
// work in pieces of whole lines, so any size takes the same memory.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <string.h>

#include <memory>

namespace {

constexpr size_t kLineBytes = 45;
// Input bytes per encoded piece: whole lines.
constexpr size_t kBinaryPiece = kLineBytes << 14;
// The text of one full line: the length character, 15 groups of four, CR LF.
constexpr size_t kLineChars = 1 + kLineBytes / 3 * 4 + 2;
// Text bytes read per decoded piece; a piece is cut after its last line end.
constexpr size_t kTextPiece = 1u << 20;

int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"uu: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

int encode(InputStream& in, const std::wstring& outPath) {
    const size_t textChars = kBinaryPiece / kLineBytes * kLineChars;
    OutputStream out(outPath, textChars, &in.file());
    if (!out.error().empty()) return fail(out.error());
    std::unique_ptr<uint8_t[]> data(new uint8_t[kBinaryPiece]);
    std::unique_ptr<wchar_t[]> text(new wchar_t[textChars + 1]);
    for (;;) {
        size_t got = 0;
        if (!in.fill(data.get(), kBinaryPiece, got)) return fail(in.error());
        if (got == 0) break;
        uint32_t cap = static_cast<uint32_t>(textChars + 1);
        uint32_t rc = uuEncode(data.get(), static_cast<uint32_t>(got), text.get(), &cap);
        if (rc) return fail(L"encoding failed", rc);
        uint8_t* bytes = out.buffer();
        for (uint32_t i = 0; i < cap; ++i) bytes[i] = static_cast<uint8_t>(text[i]);  // the text is ASCII
        if (!out.put(cap)) return fail(out.error());
        if (got < kBinaryPiece) break;
    }
    return out.close() ? 0 : fail(out.error());
}

int decode(InputStream& in, const std::wstring& outPath) {
    // Decoding never grows the data.
    OutputStream out(outPath, kTextPiece, &in.file());
    if (!out.error().empty()) return fail(out.error());
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kTextPiece]);
    std::unique_ptr<wchar_t[]> text(new wchar_t[kTextPiece + 1]);
    size_t carried = 0;
    for (;;) {
        size_t got = 0;
        if (!in.fill(bytes.get() + carried, kTextPiece - carried, got)) return fail(in.error());
        size_t length = carried + got;
        const bool last = got < kTextPiece - carried;
        // Whole lines only, unless the text ends here or a piece holds no line end at all (the decoder
        // then reports the malformed line).
        size_t cut = length;
        if (!last) {
            while (cut > 0 && bytes[cut - 1] != '\n') --cut;
            if (cut == 0) cut = length;
        }
        for (size_t i = 0; i < cut; ++i) {
            // A 0x00 would end the decoder's text early and drop what follows it without a word.
            if (!bytes[i]) return fail(L"not valid uuencode text (a 0x00 byte)");
            text[i] = bytes[i];
        }
        text[cut] = 0;
        uint32_t cap = static_cast<uint32_t>(out.capacity());
        uint32_t rc = uuDecode(text.get(), out.buffer(), &cap);
        if (rc) return fail(L"not valid uuencode text", rc);
        if (!out.put(cap)) return fail(out.error());
        if (last) break;
        memmove(bytes.get(), bytes.get() + cut, length - cut);
        carried = length - cut;
    }
    return out.close() ? 0 : fail(out.error());
}

}  // namespace

int cmdUu(const Args& args) {
    if (args.size() != 3 || (args[0] != L"enc" && args[0] != L"dec")) return fail(L"usage: uu enc|dec IN OUT");
    InputStream in(args[1]);
    if (!in.error().empty()) return fail(in.error());
    return args[0] == L"enc" ? encode(in, args[2]) : decode(in, args[2]);
}
