// kdrtool b64 enc|dec IN OUT: the file's base64 text (one line, no line end) or the bytes of a text.
// Both work in pieces of whole groups, converted on a few threads at once, so any size takes the same
// memory. Decoding ends, as base64Decode's does, at the first '=' or 0x00 byte of the text.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <emmintrin.h>

namespace {

// Input bytes per encoded piece: whole groups of three, so the pieces' texts join into one text.
constexpr size_t kBinaryPiece = 3u << 18;
// Text characters read per decoded piece.
constexpr size_t kTextPiece = 4u << 18;

// Returns 1 so that a caller can report and leave in one statement. An rc of 0 means there is no
// code to print.
int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"b64: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

int report(uint32_t rc, InputStream& in, OutputStream& out, const wchar_t* what) {
    if (rc == 0) return 0;
    if (rc != PiecePipeline::kIoFailed) return fail(what, rc);
    return fail(in.error().empty() ? out.error() : in.error());
}

bool inAlphabet(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The alphabet characters among the first count bytes before the first '=' or 0x00, whose offset
// goes to stop (count when there is none).
size_t alphabetCountPlain(const uint8_t* p, size_t count, size_t from, size_t& stop) {
    size_t n = 0;
    for (size_t i = from; i < count; ++i) {
        if (p[i] == '=' || p[i] == 0) {
            stop = i;
            return n;
        }
        n += inAlphabet(p[i]);
    }
    stop = count;
    return n;
}

// The same, 16 bytes at a time; the block holding a stop character is left to the plain loop.
__attribute__((target("sse2"))) size_t alphabetCountBlocks(const uint8_t* p, size_t count, size_t& stop) {
    const __m128i lower = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a' - 1), z = _mm_set1_epi8('z' + 1);
    const __m128i d0 = _mm_set1_epi8('0' - 1), d9 = _mm_set1_epi8('9' + 1), plus = _mm_set1_epi8('+');
    const __m128i slash = _mm_set1_epi8('/'), pad = _mm_set1_epi8('='), zero = _mm_setzero_si128();
    size_t total = 0, i = 0;
    while (i + 16 <= count) {
        // Lanes count up to 255 blocks before they are summed.
        __m128i lanes = zero;
        size_t blocks = 0;
        bool stopped = false;
        for (; blocks < 255 && i + 16 <= count; ++blocks, i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, pad), _mm_cmpeq_epi8(v, zero)))) {
                stopped = true;
                break;
            }
            // Signed compares: bytes from 0x80 on are negative and fall outside every range.
            __m128i l = _mm_or_si128(v, lower);
            __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(l, a), _mm_cmplt_epi8(l, z));
            __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, d0), _mm_cmplt_epi8(v, d9));
            __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, plus), _mm_cmpeq_epi8(v, slash));
            lanes = _mm_sub_epi8(lanes, _mm_or_si128(_mm_or_si128(letter, digit), sign));
        }
        __m128i sums = _mm_sad_epu8(lanes, zero);
        total += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        if (stopped) break;
    }
    return total + alphabetCountPlain(p, count, i, stop);
}

size_t alphabetCount(const uint8_t* p, size_t count, size_t& stop) {
    static const bool sse2 = __builtin_cpu_supports("sse2");
    return sse2 ? alphabetCountBlocks(p, count, stop) : alphabetCountPlain(p, count, 0, stop);
}

uint32_t encodePiece(const uint8_t* in, size_t count, bool, uint8_t* out, size_t& outCount) {
    outCount = 0;
    if (count == 0) return 0;
    uint32_t cap = static_cast<uint32_t>(kBinaryPiece / 3 * 4 + 1);
    uint32_t rc = base64Encode(in, static_cast<uint32_t>(count), reinterpret_cast<char*>(out), &cap);
    outCount = cap;
    return rc;
}

// A piece that is not the last holds whole groups (see cutText); the last one ends at the text's
// end, taking a '=' with it as the padding it is.
uint32_t decodePiece(const uint8_t* in, size_t count, bool, uint8_t* out, size_t& outCount) {
    outCount = 0;
    if (count == 0) return 0;
    uint32_t cap = static_cast<uint32_t>(kTextPiece / 4 * 3 + 3);
    uint32_t rc = base64Decode(reinterpret_cast<const char*>(in), out, &cap, static_cast<uint32_t>(count));
    outCount = cap;
    return rc;
}

// Cuts a text piece after its last whole group: the alphabet characters of an unfinished group begin
// the next piece, moved together to the piece's end (what lies between them is skipped anyway, and
// would otherwise make the carried tail grow). At a '=' or 0x00 the text ends.
size_t cutText(uint8_t* in, size_t count, bool& last, uint32_t&) {
    size_t stop = count;
    size_t letters = alphabetCount(in, count, stop);
    if (stop < count) {
        last = true;
        return in[stop] == '=' ? stop + 1 : stop;
    }
    if (last) return count;
    size_t pending = letters % 4, cut = count, i = count;
    while (cut > count - pending)
        if (inAlphabet(in[--i])) in[--cut] = in[i];
    // Where the moved characters were, the decoder must see nothing it takes.
    for (; i < cut; ++i) in[i] = '\n';
    return cut;
}

size_t wholePiece(uint8_t*, size_t count, bool&, uint32_t&) { return count; }

}  // namespace

int cmdB64(const Args& args) {
    if (args.size() != 3 || (args[0] != L"enc" && args[0] != L"dec")) return fail(L"usage: b64 enc|dec IN OUT");
    InputStream in(args[1]);
    if (!in.error().empty()) return fail(in.error());
    OutputStream out(args[2], 0, &in.file());
    if (!out.error().empty()) return fail(out.error());
    if (args[0] == L"enc") {
        PiecePipeline pipeline(kBinaryPiece, kBinaryPiece / 3 * 4 + 1, encodePiece, wholePiece);
        return report(pipeline.run(in, out), in, out, L"encoding failed");
    }
    PiecePipeline pipeline(kTextPiece, kTextPiece / 4 * 3 + 3, decodePiece, cutText);
    return report(pipeline.run(in, out), in, out, L"not valid base64 text");
}
