/*
 * Reads and writes compressed streams over a CGenericFile, using a zlib engine for the deflate
 * data and handling gzip headers and the CRC trailers itself. ggzopen picks one direction for the
 * life of the stream, and the calls after it share one GgzStream with the engine, buffers, running
 * CRC, byte counts and last error. Reads inflate straight into the caller's memory, while writes
 * deflate into an output buffer that goes to the file when it fills, on a flush or on close. A
 * writer must end with ggzclose, which finishes the deflate data and writes the trailer. The file
 * itself is never closed or freed here.
 */
#include "kdrbs/ggz.h"

#include "codec/ggz_file.h"
#include "kdrCmnIS.h"

#include <string.h>

#include <new>

namespace kdr::codec {

namespace {

constexpr uint8_t kMagic0 = 0x1F, kMagic1 = 0x8B;
constexpr uint8_t kMethodDeflate = 8;
constexpr uint8_t kOsNtfs = 0x0B;  // the operating-system byte our headers carry
constexpr int kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10, kFlagReserved = 0xE0;
constexpr int kEndOfInput = -1;

// Taken from the flags on each call, so when openReader turns a gzip stream into pass-through,
// later reads and seeks follow.
uint32_t format(const GgzStream* s) { return s->flags & GGZ_FORMAT_MASK; }
bool passThrough(const GgzStream* s) { return format(s) == GGZ_FORMAT_PASS; }
// Errors that stick: reads, writes and seeks refuse to go on after them. Stream end and the
// engine's other codes do not count as failed.
bool failed(const GgzStream* s) { return s->lastError == GGZ_ERRNO || s->lastError == GGZ_DATA_ERROR; }

// The engine takes a negative window size as raw deflate without its own framing: gzip gives -15,
// or -16 with GGZ_WINDOW16, and zlib gives 15 or 16.
int windowBits(uint32_t flags) {
    int bits = (flags & GGZ_WINDOW16) ? 16 : 15;
    // Only the zlib format lets the engine frame the data; the others take raw deflate.
    return (flags & GGZ_FORMAT_MASK) == GGZ_FORMAT_ZLIB ? bits : -bits;
}

// A count too large for the signed result is capped, whereas a position too large becomes -1:
// 0x80000000 gives 0x7FFFFFFF here and -1 from positionResult.
int32_t clampCount(uint64_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }
int32_t positionResult(int64_t n) { return n < 0 || n > 0x7FFFFFFF ? -1 : static_cast<int32_t>(n); }

void updateCrc(GgzStream* s, const void* data, size_t length) {
    // The stream keeps the CRC in its finished, inverted form, so it is inverted back before the
    // update and again after it. A fresh crc of 0 thus starts the calculation from 0xFFFFFFFF.
    if (length) s->crc = ~crcUpdate32(data, static_cast<uint32_t>(length), ~s->crc);
}

// Refills the input buffer. An empty or failed read ends the input; only a failure that is not the end of
// the file is an error.
bool refill(GgzStream* s, uint32_t keep = 0) {
    // The caller has already moved `keep` unread bytes to the front of the buffer; new data lands
    // behind them. They stay available even if the read brings nothing, though the result is then
    // false.
    uint32_t got = GGZ_BUFFER_SIZE - keep;
    bool ok = fileRead(s->file, s->inBuffer + keep, got);
    if (!ok || got == 0) {
        got = 0;
        s->endOfInput = 1;
        if (!fileAtEnd(s->file)) s->lastError = GGZ_ERRNO;
    }
    s->stream.next_in = s->inBuffer;
    s->stream.avail_in = keep + got;
    return got != 0;
}

int getByte(GgzStream* s) {
    // endOfInput is set only when a read brings nothing, so taking the file's very last byte does
    // not set it; asking for one more does.
    if (s->endOfInput) return kEndOfInput;
    if (s->stream.avail_in == 0 && !refill(s)) return kEndOfInput;
    s->stream.avail_in--;
    return *s->stream.next_in++;
}

// A little-endian 32-bit value of a trailer; running out of input in it is a data error.
bool getLong(GgzStream* s, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int c = getByte(s);
        if (c == kEndOfInput) {
            if (s->lastError != GGZ_ERRNO) s->lastError = GGZ_DATA_ERROR;
            return false;
        }
        // The lowest byte comes first: 78 56 34 12 in hex gives 0x12345678.
        value |= uint32_t(c) << (8 * i);
    }
    return true;
}

enum class Header { member, empty, notGzip };

// Reads a gzip member header. Extra field, name, comment and header CRC are skipped unchecked; their
// lengths are bounded by the field itself or by the end of the input.
Header readHeader(GgzStream* s) {
    // The two magic bytes may straddle a refill. With one byte left, it moves to the front and the
    // refill goes behind it, so both can be looked at together without being consumed.
    if (s->stream.avail_in < 2) {
        uint32_t have = s->stream.avail_in;
        if (have) s->inBuffer[0] = s->stream.next_in[0];
        if (!s->endOfInput) refill(s, have);
        if (s->stream.avail_in == 0) return Header::empty;
        if (s->stream.avail_in == 1) return Header::notGzip;
    }
    // Nothing is consumed before this test passes, so a file that turns out not to be gzip still
    // has its first bytes in the buffer for readPassThrough.
    if (s->stream.next_in[0] != kMagic0 || s->stream.next_in[1] != kMagic1) return Header::notGzip;
    s->stream.next_in += 2;
    s->stream.avail_in -= 2;
    // Declarators in one declaration are evaluated left to right, so the method byte is read
    // before the flags byte.
    int method = getByte(s), flags = getByte(s);
    if (method != kMethodDeflate || flags == kEndOfInput || (flags & kFlagReserved)) {
        s->lastError = GGZ_DATA_ERROR;
        return Header::member;
    }
    for (int i = 0; i < 6; ++i) getByte(s);  // time, extra flags, system
    if (flags & kFlagExtra) {
        int lo = getByte(s), hi = getByte(s);
        // Low byte first: 05 01 in hex means 0x0105, or 261 bytes to skip.
        uint32_t length = lo == kEndOfInput || hi == kEndOfInput ? 0 : uint32_t(lo | hi << 8);
        while (length-- != 0 && getByte(s) != kEndOfInput) {
        }
    }
    // The order matters: the name comes before the comment in the file, each ending in a zero byte
    // that the loop also consumes.
    const int terminated[] = {kFlagName, kFlagComment};
    for (int field : terminated) {
        if (!(flags & field)) continue;
        int c;
        do c = getByte(s);
        while (c != 0 && c != kEndOfInput);
    }
    if (flags & kFlagHeaderCrc) {
        getByte(s);
        getByte(s);
    }
    // The skipped fields above ignore running out of input; the flag stays set, so this one test
    // catches it for them all. A header ending exactly at the end of the file passes.
    s->lastError = s->endOfInput ? GGZ_DATA_ERROR : GGZ_OK;
    return Header::member;
}

// Writes a whole buffer of output; a failed or short write is a file error (the file keeps 29 for a
// short one).
bool putBytes(GgzStream* s, const void* data, uint32_t length) {
    if (length == 0 || fileWriteAll(s->file, data, length)) return true;
    s->lastError = GGZ_ERRNO;
    return false;
}

void freeStream(GgzStream* s) {
    delete[] s->inBuffer;
    delete[] s->outBuffer;
    delete s;
}

// Ends the engine if it was started, frees everything; the engine's result.
int endStream(GgzStream* s) {
    int rc = GGZ_OK;
    // The state pointer stays null until the engine is initialized, so this also cleans up an open
    // that failed early.
    if (s->stream.state) rc = s->mode == 'w' ? kdr_z::deflateEnd(&s->stream) : kdr_z::inflateEnd(&s->stream);
    freeStream(s);
    return rc;
}

uint8_t* newBuffer(bool zeroed = false) {
    return zeroed ? new (std::nothrow) uint8_t[GGZ_BUFFER_SIZE]() : new (std::nothrow) uint8_t[GGZ_BUFFER_SIZE];
}

int openWriter(GgzStream* s, const char* name) {
    int rc = kdr_z::deflateInit2_(&s->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits(s->flags), 8,
                                  Z_DEFAULT_STRATEGY, nullptr, sizeof(z_stream));
    if (rc != Z_OK) return rc;
    if (!(s->outBuffer = newBuffer())) return GGZ_MEM_ERROR;
    s->stream.next_out = s->outBuffer;
    s->stream.avail_out = GGZ_BUFFER_SIZE;
    if (format(s) == GGZ_FORMAT_GZIP) {
        size_t nameLength = strlen(name);
        // Fixed part, name and terminator together must fit the 32-bit length given to putBytes.
        if (nameLength > 0xFFFFFFFFu - 11) return GGZ_MEM_ERROR;
        uint8_t* header = new (std::nothrow) uint8_t[10 + nameLength + 1];
        if (!header) return GGZ_MEM_ERROR;
        const uint8_t fixed[10] = {kMagic0, kMagic1, kMethodDeflate, uint8_t(nameLength ? kFlagName : 0), 0, 0, 0, 0, 0,
                                   kOsNtfs};
        memcpy(header, fixed, 10);
        uint32_t length = 10;
        if (nameLength) {
            memcpy(header + 10, name, nameLength + 1);
            length += static_cast<uint32_t>(nameLength) + 1;
        }
        putBytes(s, header, length);
        delete[] header;
        s->start = 10;
    }
    return GGZ_OK;
}

int openReader(GgzStream* s) {
    if (!(s->inBuffer = newBuffer())) return GGZ_MEM_ERROR;
    s->stream.next_in = s->inBuffer;
    int rc = kdr_z::inflateInit2_(&s->stream, windowBits(s->flags), nullptr, sizeof(z_stream));
    if (rc != Z_OK) return rc;
    inflatePatch(&s->stream, static_cast<int>(s->flags & GGZ_PATCH_MASK));
    s->stream.avail_out = GGZ_BUFFER_SIZE;
    // An empty file stays gzip (an empty stream); any other file that is not gzip is passed through.
    if (format(s) == GGZ_FORMAT_GZIP && readHeader(s) == Header::notGzip)
        s->flags = (s->flags & ~GGZ_FORMAT_MASK) | GGZ_FORMAT_PASS;
    int64_t position = filePosition(s->file);
    // The file has been read ahead, so the unread bytes are subtracted. With a 10-byte header in a
    // 100-byte file read whole, 100 - 90 gives 10, the first byte of deflate data, which is where
    // rewindReader returns to.
    s->start = position - static_cast<int64_t>(s->stream.avail_in);
    return GGZ_OK;
}

uint32_t readPassThrough(GgzStream* s, uint8_t* buffer, uint32_t length) {
    // Bytes read ahead while looking for a header go first, then the rest comes directly from the
    // file. With 90 buffered and 200 wanted, the file is asked for 110.
    uint32_t n = s->stream.avail_in < length ? s->stream.avail_in : length;
    if (n) {
        memcpy(buffer, s->stream.next_in, n);
        s->stream.next_in += n;
        s->stream.avail_in -= n;
    }
    if (n < length) {
        uint32_t got = length - n;
        if (!fileRead(s->file, buffer + n, got)) {
            got = 0;
            if (!fileAtEnd(s->file)) s->lastError = GGZ_ERRNO;
        }
        n += got;
    }
    s->in += n;
    s->out += n;
    if (n == 0) s->endOfInput = 1;
    return n;
}

// After the end of the deflate data: the trailer and, for gzip, the next member's header.
void endOfMember(GgzStream* s, const uint8_t*& crcStart) {
    if (format(s) == GGZ_FORMAT_RAW_NOTAIL) return;
    updateCrc(s, crcStart, static_cast<size_t>(s->stream.next_out - crcStart));
    // One read can span several members. Moving the start forward, in the caller's variable too,
    // keeps the bytes of this member out of the next one's CRC.
    crcStart = s->stream.next_out;
    uint32_t stored, length;
    if (!getLong(s, stored)) return;
    if (stored != s->crc) {
        s->lastError = GGZ_DATA_ERROR;
        return;
    }
    // Only gzip has its length checked; zlib and raw streams are done once the CRC matches, with
    // the error still at stream end.
    if (format(s) != GGZ_FORMAT_GZIP || !getLong(s, length)) return;
    // The member's length modulo 2^32 (the engine counts from the member's start) must match as well.
    if (length != static_cast<uint32_t>(s->stream.total_out)) {
        s->lastError = GGZ_DATA_ERROR;
        return;
    }
    switch (readHeader(s)) {
    case Header::empty:
        break;  // the last member; the error stays at stream end
    case Header::notGzip:
        // Whatever follows a member is not part of the data: treat it as a damaged member.
        s->lastError = GGZ_DATA_ERROR;
        break;
    case Header::member:
        if (s->lastError == GGZ_OK) {
            // Another member follows: the engine and CRC start afresh, and the GGZ_OK left by
            // readHeader lets the loop in readCompressed go on filling the same buffer. The
            // stream's own in and out counts keep running.
            kdr_z::inflateReset(&s->stream);
            s->crc = 0;
        }
        break;
    }
}

uint32_t readCompressed(GgzStream* s, uint8_t* buffer, uint32_t length) {
    const uint8_t* crcStart = buffer;
    s->stream.next_out = buffer;
    s->stream.avail_out = length;
    while (s->stream.avail_out != 0) {
        // Only a file error stops here. At a plain end of input the engine still runs once, since
        // it may hold output that did not fit before.
        if (s->stream.avail_in == 0 && !s->endOfInput && !refill(s) && s->lastError == GGZ_ERRNO) break;
        uint32_t inBefore = s->stream.avail_in, outBefore = s->stream.avail_out;
        // The engine's code is stored unchanged and later compared with GGZ_ names, so the two
        // sets must have equal values.
        s->lastError = kdr_z::inflate(&s->stream, Z_NO_FLUSH);
        // Counts only what the engine consumed; gzip headers and the trailers read by getLong are
        // not included.
        s->in += inBefore - s->stream.avail_in;
        s->out += outBefore - s->stream.avail_out;
        if (s->lastError == Z_STREAM_END) {
            endOfMember(s, crcStart);
        } else if (s->lastError == Z_NEED_DICT) {
            s->lastError = GGZ_DATA_ERROR;  // there is no way to give the engine a preset dictionary
        }
        if (s->lastError != GGZ_OK || s->endOfInput) break;
    }
    updateCrc(s, crcStart, static_cast<size_t>(s->stream.next_out - crcStart));
    return length - s->stream.avail_out;
}

// Writes out the output buffer and runs the engine with the flush mode until it has no more to give.
int flushPending(GgzStream* s, int flush) {
    if (s->mode != 'w') return GGZ_STREAM_ERROR;
    if (failed(s)) return s->lastError;
    s->stream.avail_in = 0;
    bool done = false;
    for (;;) {
        // Each round first writes what the previous one produced, so after `done` is set one more
        // pass empties the buffer before leaving.
        uint32_t pending = GGZ_BUFFER_SIZE - s->stream.avail_out;
        if (pending) {
            if (!putBytes(s, s->outBuffer, pending)) return GGZ_ERRNO;
            s->stream.next_out = s->outBuffer;
            s->stream.avail_out = GGZ_BUFFER_SIZE;
        }
        if (done) break;
        uint32_t outBefore = s->stream.avail_out;
        s->lastError = kdr_z::deflate(&s->stream, flush);
        s->out += outBefore - s->stream.avail_out;
        // With nothing pending, this code means the engine had nothing to flush, as on a second
        // flush in a row, and is not an error.
        if (pending == 0 && s->lastError == Z_BUF_ERROR) s->lastError = GGZ_OK;
        // Space left over means the engine gave all it had; a completely full buffer means there
        // may be more, so the loop runs again.
        done = s->stream.avail_out != 0 || s->lastError == Z_STREAM_END;
        if (s->lastError != GGZ_OK && s->lastError != Z_STREAM_END) break;
    }
    return s->lastError == Z_STREAM_END ? GGZ_OK : s->lastError;
}

// Makes room in a full output buffer by writing it out whole.
bool drainFullBuffer(GgzStream* s) {
    if (s->stream.avail_out != 0) return true;
    if (!putBytes(s, s->outBuffer, GGZ_BUFFER_SIZE)) return false;
    s->stream.next_out = s->outBuffer;
    s->stream.avail_out = GGZ_BUFFER_SIZE;
    return true;
}

uint32_t writeData(GgzStream* s, const void* data, uint32_t length) {
    s->stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));  // zlib only reads it
    s->stream.avail_in = length;
    while (s->stream.avail_in != 0) {
        if (!drainFullBuffer(s)) break;
        uint32_t inBefore = s->stream.avail_in, outBefore = s->stream.avail_out;
        s->lastError = kdr_z::deflate(&s->stream, Z_NO_FLUSH);
        s->in += inBefore - s->stream.avail_in;
        s->out += outBefore - s->stream.avail_out;
        if (s->lastError != GGZ_OK) break;
    }
    uint32_t consumed = length - s->stream.avail_in;
    // Drops input the engine did not take, so that the stream never goes back to the caller's
    // memory after returning. The CRC covers exactly the consumed part.
    s->stream.avail_in = 0;
    updateCrc(s, data, consumed);
    return consumed;
}

int32_t seekWriter(GgzStream* s, int64_t offset, int origin) {
    // A writer can only move forward, by compressing zeros. With 100 bytes written, a seek to 150
    // adds 50 zeros and a seek to 80 gives -20 and fails.
    if (origin == 0) offset -= s->in;
    if (offset < 0) return -1;
    // A writer has no input to buffer, so this one serves as the block of zeros and is made on
    // first use.
    if (!s->inBuffer && !(s->inBuffer = newBuffer(true))) return -1;
    while (offset > 0) {
        uint32_t size = offset < GGZ_BUFFER_SIZE ? static_cast<uint32_t>(offset) : GGZ_BUFFER_SIZE;
        uint32_t n = writeData(s, s->inBuffer, size);
        if (n == 0) return -1;
        offset -= n;
    }
    return positionResult(s->in);
}

// Clears even a sticky error, which lets ggzrewind revive a failed reader. For gzip, `start` lies
// past the first header, so that header is not parsed again. The result is the file offset of
// `start`, not 0.
int32_t rewindReader(GgzStream* s) {
    s->lastError = GGZ_OK;
    s->endOfInput = 0;
    s->stream.avail_in = 0;
    s->stream.next_in = s->inBuffer;
    s->crc = 0;
    if (!passThrough(s)) kdr_z::inflateReset(&s->stream);
    s->in = s->out = 0;
    if (!fileSeek(s->file, s->start)) return -1;
    return positionResult(s->start);
}

int32_t seekReader(GgzStream* s, int64_t offset, int origin) {
    if (origin == 1) offset += s->out;
    if (offset < 0) return -1;
    if (passThrough(s)) {
        if (!fileSeek(s->file, s->start + offset)) return -1;
        s->stream.avail_in = 0;
        s->stream.next_in = s->inBuffer;
        s->endOfInput = 0;
        s->in = s->out = offset;
        return positionResult(offset);
    }
    // Compressed data can only be read forward. At position 1000, a seek to 1200 reads and drops
    // 200 bytes; a seek to 300 rewinds, which sets the position to 0, and drops 300.
    if (offset >= s->out) {
        offset -= s->out;
    } else if (rewindReader(s) < 0) {
        return -1;
    }
    // A reader uses the output buffer only as a place for dropped data. An offset of 0, as from
    // ggztell, needs none.
    if (offset != 0 && !s->outBuffer && !(s->outBuffer = newBuffer())) return -1;
    while (offset > 0) {
        uint32_t size = offset < GGZ_BUFFER_SIZE ? static_cast<uint32_t>(offset) : GGZ_BUFFER_SIZE;
        int32_t n = ggzread(s, s->outBuffer, size, nullptr);
        // The data ended or failed before the target; the stream stays where it stopped.
        if (n <= 0) return -1;
        offset -= n;
    }
    return positionResult(s->out);
}

}  // namespace

}  // namespace kdr::codec

using namespace kdr::codec;

extern "C" GgzStream* KDR_CALL ggzopen(CGenericFile* file, const char* name, uint32_t flags, int32_t* error) {
    if (!file) {
        if (error) *error = GGZ_NO_FILE;
        return nullptr;
    }
    // Zeroing every member matters: endStream relies on null pointers for whatever an unsuccessful
    // open did not reach.
    GgzStream* s = new (std::nothrow) GgzStream{};
    if (!s) {
        if (error) *error = GGZ_MEM_ERROR;
        return nullptr;
    }
    s->file = file;
    s->flags = flags;
    // An empty name still means writing, just without a name in the gzip header; only a null name
    // opens for reading.
    s->mode = name ? 'w' : 'r';
    // A damaged gzip header does not fail the open: it is left in lastError, and the first ggzread
    // returns -1.
    int rc = name ? openWriter(s, name) : openReader(s);
    if (rc != GGZ_OK) {
        endStream(s);
        if (error) *error = rc;
        return nullptr;
    }
    if (error) *error = GGZ_OK;
    return s;
}

extern "C" int32_t KDR_CALL ggzread(GgzStream* s, void* buffer, uint32_t length, uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    if (!s || s->mode != 'r') return GGZ_STREAM_ERROR;
    if (failed(s)) return -1;
    if (s->lastError == GGZ_STREAM_END || length == 0) return 0;
    if (!buffer) return GGZ_STREAM_ERROR;
    uint32_t n = passThrough(s) ? readPassThrough(s, static_cast<uint8_t*>(buffer), length)
                                : readCompressed(s, static_cast<uint8_t*>(buffer), length);
    if (bytesRead) *bytesRead = n;
    // Bytes obtained before an error are delivered first; the next call then reports -1.
    if (n == 0 && failed(s)) return -1;
    return clampCount(n);
}

extern "C" int32_t KDR_CALL ggzwrite(GgzStream* s, const void* data, uint32_t length, uint32_t* consumed) {
    if (consumed) *consumed = 0;
    if (!s || s->mode != 'w') return GGZ_STREAM_ERROR;
    // Once the file failed, the stream's output has a hole: accept nothing more.
    if (failed(s) || length == 0) return 0;
    if (!data) return GGZ_STREAM_ERROR;
    uint32_t n = writeData(s, data, length);
    if (consumed) *consumed = n;
    return clampCount(n);
}

extern "C" int32_t KDR_CALL ggzflush(GgzStream* s, int32_t flush) {
    if (!s) return GGZ_STREAM_ERROR;
    return flushPending(s, flush);
}

extern "C" int32_t KDR_CALL ggzsetparams(GgzStream* s, int32_t level, int32_t strategy) {
    if (!s || s->mode != 'w') return GGZ_STREAM_ERROR;
    // The engine flushes what it holds before switching; give it room as long as it asks for more.
    for (int rounds = 0;; ++rounds) {
        if (!drainFullBuffer(s)) return GGZ_ERRNO;
        uint32_t outBefore = s->stream.avail_out;
        int rc = kdr_z::deflateParams(&s->stream, level, strategy);
        s->out += outBefore - s->stream.avail_out;
        // Tries again only if the engine ran out of room with the output buffer full. The round
        // limit keeps this from looping forever.
        if (rc != Z_BUF_ERROR || s->stream.avail_out != 0 || rounds > 64) return rc;
    }
}

extern "C" int32_t KDR_CALL ggzseek(GgzStream* s, int32_t offset, int32_t origin) {
    // Origin 0 counts from the start and 1 from the current position, both in uncompressed bytes;
    // seeking from the end is not supported.
    if (!s || (origin != 0 && origin != 1) || failed(s)) return -1;
    return s->mode == 'w' ? seekWriter(s, offset, origin) : seekReader(s, offset, origin);
}

extern "C" int32_t KDR_CALL ggzrewind(GgzStream* s) {
    if (!s || s->mode != 'r') return -1;
    return rewindReader(s);
}

extern "C" int32_t KDR_CALL ggztell(GgzStream* s) { return ggzseek(s, 0, 1); }

extern "C" int32_t KDR_CALL ggztellin(GgzStream* s) {
    if (!s) return -1;
    // Position in the compressed file, less what was read ahead: at file offset 5000 with 1200
    // bytes unread, 3800. For a writer, output still in the buffer is not counted.
    return positionResult(filePosition(s->file) - static_cast<int64_t>(s->stream.avail_in));
}

extern "C" int32_t KDR_CALL ggzeof(GgzStream* s) {
    // For pass-through data this turns 1 only after a read has come back empty, not when the last
    // byte is delivered.
    return s && s->mode == 'r' && (s->endOfInput || s->lastError == GGZ_STREAM_END) ? 1 : 0;
}

extern "C" int32_t KDR_CALL ggzclose(GgzStream* s) {
    if (!s) return GGZ_STREAM_ERROR;
    if (s->mode == 'w' && !failed(s) && flushPending(s, Z_FINISH) == GGZ_OK) {
        // The trailer holds the length modulo 2^32, so 0x100000005 bytes are stored as 5. It
        // follows the CRC, low byte first, and is written for every format.
        uint32_t in = static_cast<uint32_t>(s->in);
        uint8_t trailer[8];
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<uint8_t>(s->crc >> (8 * i));
            trailer[4 + i] = static_cast<uint8_t>(in >> (8 * i));
        }
        putBytes(s, trailer, sizeof trailer);
    }
    // Must be taken before endStream frees the stream. A negative value wins over the engine's own
    // result.
    int32_t last = s->lastError;
    int rc = endStream(s);
    return last < 0 ? last : rc;
}

extern "C" int32_t KDR_CALL ggzerr(GgzStream* s) { return s ? s->lastError : GGZ_STREAM_ERROR; }

extern "C" uint32_t KDR_CALL ggzcrc(GgzStream* s) { return s ? s->crc : 0; }

// Carries on with another file in the middle of a stream: engine state, CRC, counts and buffered
// bytes are kept, while the error and end-of-input marks are cleared.
extern "C" int32_t KDR_CALL ggzappend(GgzStream* s, CGenericFile* file) {
    if (!s || !file) return GGZ_STREAM_ERROR;
    s->file = file;
    s->lastError = GGZ_OK;
    s->endOfInput = 0;
    return GGZ_OK;
}
