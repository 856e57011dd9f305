// kdrtool b64 enc|dec IN OUT: the file's base64 text (one line, no line end) or the bytes of a text.
// Both work in pieces of whole groups, so any size takes the same memory. Decoding ends, as
// base64Decode's does, at the first '=' or 0x00 byte of the text.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <string.h>

#include <memory>

namespace {

// Input bytes per encoded piece: whole groups of three, so the pieces' texts join into one text.
constexpr size_t kBinaryPiece = 3u << 18;
// Text characters per decoded piece.
constexpr size_t kTextPiece = 4u << 18;

int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"b64: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

bool inAlphabet(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The offset of the first '=' or 0x00 byte, or count: the text ends there. Four bytes at a time.
size_t textEnd(const uint8_t* p, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t v;
        memcpy(&v, p + i, 4);
        uint32_t e = v ^ 0x3D3D3D3Du;
        if (((v - 0x01010101u) & ~v & 0x80808080u) | ((e - 0x01010101u) & ~e & 0x80808080u)) break;
    }
    for (; i < count; ++i)
        if (p[i] == 0 || p[i] == '=') return i;
    return count;
}

int encode(InputStream& in, const std::wstring& outPath) {
    OutputStream out(outPath, kBinaryPiece / 3 * 4 + 1, &in.file());
    if (!out.error().empty()) return fail(out.error());
    std::unique_ptr<uint8_t[]> data(new uint8_t[kBinaryPiece]);
    for (;;) {
        size_t got = 0;
        if (!in.fill(data.get(), kBinaryPiece, got)) return fail(in.error());
        if (got == 0) break;
        uint32_t cap = static_cast<uint32_t>(out.capacity());
        uint32_t rc = base64Encode(data.get(), static_cast<uint32_t>(got), reinterpret_cast<char*>(out.buffer()), &cap);
        if (rc) return fail(L"encoding failed", rc);
        if (!out.put(cap)) return fail(out.error());
        if (got < kBinaryPiece) break;
    }
    return out.close() ? 0 : fail(out.error());
}

// Each piece is decoded with a '=' put after it: how many bytes that padding yields tells how many of
// the piece's last alphabet characters begin a group that goes on in the next piece (3 bytes per whole
// group; 1 more for two pending values, 2 for three; 87 for one). Those are carried over.
int decode(InputStream& in, const std::wstring& outPath) {
    OutputStream out(outPath, kTextPiece / 4 * 3 + 3, &in.file());
    if (!out.error().empty()) return fail(out.error());
    std::unique_ptr<uint8_t[]> text(new uint8_t[kTextPiece + 4]);
    size_t carried = 0;
    for (;;) {
        size_t got = 0;
        if (!in.fill(text.get() + carried, kTextPiece - carried, got)) return fail(in.error());
        size_t length = carried + got;
        size_t end = textEnd(text.get() + carried, got) + carried;
        const bool last = end < length || got < kTextPiece - carried;
        uint32_t cap = static_cast<uint32_t>(out.capacity());
        if (last) {
            // The text ends here: at a '=' (which the decoder reads as padding), a 0x00, or the file's end.
            if (end < length) ++end;
            uint32_t rc = end ? base64Decode(reinterpret_cast<const char*>(text.get()), out.buffer(), &cap,
                                             static_cast<uint32_t>(end))
                              : (cap = 0);
            if (rc) return fail(L"not valid base64 text", rc);
            if (!out.put(cap)) return fail(out.error());
            break;
        }
        text[length] = '=';
        uint32_t rc = base64Decode(reinterpret_cast<const char*>(text.get()), out.buffer(), &cap,
                                   static_cast<uint32_t>(length + 1));
        if (rc != 0 && rc != 87) return fail(L"decoding failed", rc);
        size_t pending = rc ? 1 : cap % 3 == 0 ? 0 : cap % 3 + 1;
        if (!out.put(cap - cap % 3)) return fail(out.error());
        uint8_t keep[3];
        size_t kept = 0;
        for (size_t i = length; i > 0 && kept < pending; --i)
            if (inAlphabet(text[i - 1])) keep[pending - 1 - kept++] = text[i - 1];
        memcpy(text.get(), keep, kept);
        carried = kept;
    }
    return out.close() ? 0 : fail(out.error());
}

}  // namespace

int cmdB64(const Args& args) {
    if (args.size() != 3 || (args[0] != L"enc" && args[0] != L"dec")) return fail(L"usage: b64 enc|dec IN OUT");
    InputStream in(args[1]);
    if (!in.error().empty()) return fail(in.error());
    return args[0] == L"enc" ? encode(in, args[2]) : decode(in, args[2]);
}
