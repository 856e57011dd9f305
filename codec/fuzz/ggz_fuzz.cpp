// The ggz stream layer over a memory file: hostile gzip, zlib and raw deflate streams, read in
// chunks, with an optional read fault. What decoded agrees with zlib inflating the same bytes, its
// CRC is the stream's CRC, a seek back reads the same bytes again, and a re-encode of what decoded
// reads back to the same bytes.
#include <zlib.h>

#include "kdrbs/ggz.h"
#include "testing/fuzz/fuzz_input.h"
#include "testing/fuzz/native/memory_file.h"

using kdrfuzz::Input;

namespace {

constexpr size_t kMaxOutput = 1 << 21;

const uint32_t kFormats[] = {GGZ_FORMAT_GZIP, GGZ_FORMAT_ZLIB, GGZ_FORMAT_RAW, GGZ_FORMAT_RAW_NOTAIL, GGZ_FORMAT_PASS};

struct Decoded {
    std::vector<uint8_t> bytes;
    int32_t lastError = 0;
    bool ended = false;   // reads returned 0 (the end), not -1
    bool capped = false;  // stopped at kMaxOutput
    uint32_t crc = 0;
};

// Reads the whole stream in chunks of the given sizes (cycled).
Decoded readAll(GgzStream* s, const uint8_t* chunks, size_t chunkCount) {
    Decoded d;
    std::vector<uint8_t> buffer(GGZ_BUFFER_SIZE > 1 + 255 * 64 ? GGZ_BUFFER_SIZE : 1 + 255 * 64);
    for (size_t round = 0; round < 100000; ++round) {
        const uint32_t want = chunkCount ? 1 + chunks[round % chunkCount] * 64u : GGZ_BUFFER_SIZE;
        uint32_t got = 0xFFFFFFFFu;
        const int32_t rc = ggzread(s, buffer.data(), want, &got);
        KDRFUZZ_CHECK(got <= want);
        if (rc < 0) {
            KDRFUZZ_CHECK(rc == -1 && got == 0);
            break;
        }
        KDRFUZZ_CHECK(static_cast<uint32_t>(rc) == got);
        if (rc == 0) {
            d.ended = true;
            break;
        }
        d.bytes.insert(d.bytes.end(), buffer.data(), buffer.data() + got);
        if (d.bytes.size() >= kMaxOutput) {
            d.capped = true;
            break;
        }
    }
    d.lastError = ggzerr(s);
    d.crc = ggzcrc(s);
    return d;
}

// zlib's own inflate of one stream of the format: the output up to the end of the deflate data, and
// whether it reached that end.
bool zlibInflate(const std::vector<uint8_t>& in, int windowBits, std::vector<uint8_t>& out, size_t* used) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    uint8_t buffer[16384];
    int rc;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (rc == Z_OK && out.size() < kMaxOutput && (z.avail_in || z.avail_out == 0));
    *used = in.size() - z.avail_in;
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    Input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t fault = in.byte();
    const uint8_t chunkCount = in.byte() & 7;
    const std::vector<uint8_t> chunks = in.bytes(chunkCount);
    const std::vector<uint8_t> body = in.rest();

    const uint32_t format = kFormats[(mode & 7) % 5];
    const uint32_t flags = format | ((mode & 8) ? GGZ_WINDOW16 : 0);
    CGenericFile file;
    file.bytes = body;
    // Bit 7 of the fault byte: reads fail from an offset inside the stream.
    if (fault & 0x80) file.failReadsFrom = body.size() * (fault & 0x7F) / 128;

    int32_t error = 1;
    GgzStream* s = ggzopen(&file, nullptr, flags, &error);
    if (!s) {
        KDRFUZZ_CHECK(error < 0);
        return 0;
    }
    KDRFUZZ_CHECK(error == GGZ_OK);
    KDRFUZZ_CHECK(ggzwrite(s, "x", 1, nullptr) == GGZ_STREAM_ERROR);
    const bool passed = (s->flags & GGZ_FORMAT_MASK) == GGZ_FORMAT_PASS;
    const Decoded first = readAll(s, chunks.data(), chunks.size());
    KDRFUZZ_CHECK(first.ended || first.capped || first.lastError == GGZ_ERRNO || first.lastError == GGZ_DATA_ERROR);
    if (first.lastError == GGZ_ERRNO) KDRFUZZ_CHECK(fault & 0x80);

    if (passed) {
        // Not compressed: the bytes come through unchanged (up to a read fault).
        KDRFUZZ_CHECK(first.bytes.size() <= body.size());
        KDRFUZZ_CHECK(std::equal(first.bytes.begin(), first.bytes.end(), body.begin()));
        if (!(fault & 0x80) && !first.capped) KDRFUZZ_CHECK(first.bytes == body);
    } else if (!first.capped) {
        // The CRC the stream keeps is that of the member being read.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, first.bytes.data(), static_cast<uInt>(first.bytes.size())));
        if (format != GGZ_FORMAT_GZIP) KDRFUZZ_CHECK(first.crc == crc);
    }

    // zlib over the same bytes, without faults: a cleanly ended stream decodes the same.
    // zlib checks a gzip header's CRC, which ggz skips unchecked: such headers are left out.
    const bool headerCrc = format == GGZ_FORMAT_GZIP && body.size() > 3 && (body[3] & 0x02);
    if (!passed && !(fault & 0x80) && !first.capped && !headerCrc) {
        const int window = format == GGZ_FORMAT_GZIP ? 31 : format == GGZ_FORMAT_ZLIB ? 15 : -15;
        std::vector<uint8_t> reference;
        size_t used = 0;
        const bool whole = zlibInflate(body, window, reference, &used);
        if (first.lastError == GGZ_STREAM_END) {
            // ggz checked every member's trailer; zlib must at least read the first member alike.
            KDRFUZZ_CHECK(whole);
            KDRFUZZ_CHECK(reference.size() <= first.bytes.size());
            KDRFUZZ_CHECK(std::equal(reference.begin(), reference.end(), first.bytes.begin()));
            if (format == GGZ_FORMAT_ZLIB || format == GGZ_FORMAT_RAW) {
                // The trailer after the deflate data: CRC-32 and length of what decoded.
                KDRFUZZ_CHECK(reference == first.bytes);
                KDRFUZZ_CHECK(body.size() - used >= 4);
                KDRFUZZ_CHECK(le32(body.data() + used) == crc32(0, reference.data(), static_cast<uInt>(reference.size())));
            }
            if (format == GGZ_FORMAT_RAW_NOTAIL) KDRFUZZ_CHECK(reference == first.bytes);
        }
        if (whole && format == GGZ_FORMAT_RAW_NOTAIL && reference.size() < kMaxOutput) {
            KDRFUZZ_CHECK(first.lastError == GGZ_STREAM_END && reference == first.bytes);
        }
    }

    // Back to a position inside what decoded: the same bytes again.
    if (!first.bytes.empty() && !first.capped && first.lastError != GGZ_ERRNO) {
        const uint32_t at = static_cast<uint32_t>((uint64_t(fault & 0x7F) * first.bytes.size()) / 128);
        if (ggzseek(s, static_cast<int32_t>(at), 0) == static_cast<int32_t>(at)) {
            uint8_t again[64];
            uint32_t got = 0;
            const int32_t rc = ggzread(s, again, sizeof again, &got);
            if (rc > 0) {
                KDRFUZZ_CHECK(at + got <= first.bytes.size());
                KDRFUZZ_CHECK(memcmp(again, first.bytes.data() + at, got) == 0);
            }
        }
    }
    ggzclose(s);

    // What decoded, written again in the same format (pass-through data as gzip), reads back the same.
    if (!first.bytes.empty()) {
        const uint32_t writeFormat = passed ? GGZ_FORMAT_GZIP : format;
        CGenericFile out;
        GgzStream* w = ggzopen(&out, (mode & 0x10) ? "name.bin" : "", writeFormat | (flags & GGZ_WINDOW16), &error);
        KDRFUZZ_CHECK(w != nullptr);
        KDRFUZZ_CHECK(ggzread(w, nullptr, 1, nullptr) == GGZ_STREAM_ERROR);
        size_t done = 0;
        while (done < first.bytes.size()) {
            const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(first.bytes.size() - done, 1 + (mode >> 5) * 4096));
            uint32_t consumed = 0;
            KDRFUZZ_CHECK(ggzwrite(w, first.bytes.data() + done, piece, &consumed) == static_cast<int32_t>(piece));
            KDRFUZZ_CHECK(consumed == piece);
            done += piece;
        }
        KDRFUZZ_CHECK(ggzclose(w) == GGZ_OK);
        out.position = 0;
        GgzStream* r = ggzopen(&out, nullptr, writeFormat | (flags & GGZ_WINDOW16), &error);
        KDRFUZZ_CHECK(r != nullptr);
        const Decoded back = readAll(r, nullptr, 0);
        KDRFUZZ_CHECK(back.lastError == GGZ_STREAM_END);
        KDRFUZZ_CHECK(back.bytes == first.bytes);
        ggzclose(r);
    }
    return 0;
}
