// kdrtool uu enc|dec IN OUT: the file as uuencode lines (CR LF, no begin or end line), or back. Both
// work in pieces of whole lines, converted on a few threads at once, so any size takes the same memory.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <memory>

namespace {

constexpr size_t kLineBytes = 45;
// Input bytes per encoded piece: whole lines.
constexpr size_t kBinaryPiece = kLineBytes << 14;
// The text of one full line: the length character, 15 groups of four, CR LF.
constexpr size_t kLineChars = 1 + kLineBytes / 3 * 4 + 2;
constexpr size_t kEncodedPiece = kBinaryPiece / kLineBytes * kLineChars;
// Text bytes read per decoded piece; a piece is cut after its last line end.
constexpr size_t kTextPiece = 1u << 20;

int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"uu: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

uint32_t encodePiece(const uint8_t* in, size_t count, bool, uint8_t* out, size_t& outCount) {
    outCount = 0;
    if (count == 0) return 0;
    std::unique_ptr<wchar_t[]> text(new wchar_t[kEncodedPiece + 1]);
    uint32_t cap = static_cast<uint32_t>(kEncodedPiece + 1);
    if (uint32_t rc = uuEncode(in, static_cast<uint32_t>(count), text.get(), &cap)) return rc;
    for (uint32_t i = 0; i < cap; ++i) out[i] = static_cast<uint8_t>(text[i]);  // the text is ASCII
    outCount = cap;
    return 0;
}

// A 0x00 would end the decoder's text early and drop what follows it without a word.
constexpr uint32_t kZeroByte = 0xFFFFFFFEu;

uint32_t decodePiece(const uint8_t* in, size_t count, bool, uint8_t* out, size_t& outCount) {
    outCount = 0;
    if (count == 0) return 0;
    std::unique_ptr<wchar_t[]> text(new wchar_t[count + 1]);
    for (size_t i = 0; i < count; ++i) {
        if (!in[i]) return kZeroByte;
        text[i] = in[i];
    }
    text[count] = 0;
    uint32_t cap = static_cast<uint32_t>(kTextPiece);  // decoding never grows the data
    uint32_t rc = uuDecode(text.get(), out, &cap);
    outCount = cap;
    return rc;
}

// Whole lines only, unless the text ends here or a piece holds no line end at all (the decoder then
// reports the malformed line).
size_t cutLines(uint8_t* in, size_t count, bool& last, uint32_t&) {
    if (last) return count;
    size_t cut = count;
    while (cut > 0 && in[cut - 1] != '\n') --cut;
    return cut ? cut : count;
}

size_t wholePiece(uint8_t*, size_t count, bool&, uint32_t&) { return count; }

}  // namespace

int cmdUu(const Args& args) {
    if (args.size() != 3 || (args[0] != L"enc" && args[0] != L"dec")) return fail(L"usage: uu enc|dec IN OUT");
    InputStream in(args[1]);
    if (!in.error().empty()) return fail(in.error());
    OutputStream out(args[2], 0, &in.file());
    if (!out.error().empty()) return fail(out.error());
    const bool encoding = args[0] == L"enc";
    PiecePipeline pipeline(encoding ? kBinaryPiece : kTextPiece, encoding ? kEncodedPiece : kTextPiece,
                           encoding ? encodePiece : decodePiece, encoding ? wholePiece : cutLines);
    uint32_t rc = pipeline.run(in, out);
    if (rc == 0) return 0;
    if (rc == PiecePipeline::kIoFailed) return fail(in.error().empty() ? out.error() : in.error());
    if (rc == kZeroByte) return fail(L"not valid uuencode text (a 0x00 byte)");
    return fail(encoding ? L"encoding failed" : L"not valid uuencode text", rc);
}
