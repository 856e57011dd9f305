// CGenericFile: the window behind direct access, positioning, reading, writing and addresses.
#include "kdrbs/file.h"

#include "file/internal.h"
#include "frame/errors.h"
#include "frame/win.h"
#include "kdrCmnOS.h"

#include <string.h>

using namespace kdr::file;

namespace {

constexpr uint32_t kMemCommit = 0x1000, kPageReadWrite = 4, kMemRelease = 0x8000;
constexpr uint64_t kReadThroughPiece = 1 << 20;

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The target of a positioning request, or an error: 160 for an unknown origin, 131 below 0.
unsigned long targetOf(long long offset, unsigned long origin, uint64_t position, uint64_t size, uint64_t* target) {
    long long base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<long long>(position); break;
    case 2: base = static_cast<long long>(size); break;
    default: return ERROR_BAD_ARGUMENTS;
    }
    long long t;
    // Both a sum that overflows and one below zero end here, so the cast below is given a value of
    // 0 or more. At position 0, an offset of -1 from origin 1 gives t = -1 and error 131.
    if (__builtin_add_overflow(base, offset, &t) || t < 0) return ERROR_NEGATIVE_SEEK;
    *target = static_cast<uint64_t>(t);
    return 0;
}

}  // namespace

// With m_write at 1 the window maps the file itself. Otherwise m_writableMap, set by
// begindirectaccessw, selects copy-on-write pages, so writes change the window and leave the file
// alone.
unsigned int CGenericFile::mapAccess() const {
    if (m_write == 1) return KDR_MAP_READWRITE;
    return m_writableMap ? KDR_MAP_COPY : KDR_MAP_READ;
}

bool CGenericFile::rangeInWindow(unsigned long long offset, unsigned long long length) const {
    if (!m_window || offset < m_mapOff) return false;
    // Comparing the length with what is left of the window avoids a sum that could overflow. For a
    // window of 128 KiB at 64 KiB, offset 190 KiB is 126 KiB inside, so 2 KiB pass and 4 KiB do
    // not.
    uint64_t inside = offset - m_mapOff;
    return inside <= m_mapSize && length <= m_mapSize - inside;
}

// Refills a simulated window for [newOffset, newOffset + newSize), keeping the bytes of the old window
// that the new one shares and reading only the rest, rounded up to the granularity.
unsigned long CGenericFile::fillSimulated(unsigned long long newOffset, unsigned int newSize) {
    const uint32_t g = granularity();
    // Must match the size begindirectaccess allocates for the buffer, since it bounds the read
    // below.
    const uint64_t capacity = roundUp(min64(m_sfl, m_size), g);
    const uint64_t oldOffset = m_mapOff, oldEnd = m_mapOff + m_mapSize, newEnd = newOffset + newSize;
    uint64_t readAt = newOffset, destination = 0, need = newSize;
    if (m_mapSize && newOffset >= oldOffset && newOffset < oldEnd) {
        // The window moves forward. From [0, 128 KiB) to [64 KiB, 192 KiB), the upper 64 KiB go to
        // the front of the buffer and the file is read from 128 KiB into the second half. Source
        // and target can overlap, hence memmove.
        uint64_t keep = min64(oldEnd, newEnd) - newOffset;
        memmove(m_window, m_window + (newOffset - oldOffset), static_cast<size_t>(keep));
        readAt = newOffset + keep;
        destination = keep;
        need = newSize - keep;
    } else if (m_mapSize && newOffset < oldOffset && newEnd > oldOffset && newEnd <= oldEnd) {
        // The window moves backward, so the shared bytes go up and the gap in front is read.
        // Window offsets are multiples of the granularity, and so is the gap; rounding it up adds
        // nothing and the read stops short of the bytes just kept.
        uint64_t keep = newEnd - oldOffset;
        memmove(m_window + (oldOffset - newOffset), m_window, static_cast<size_t>(keep));
        need = oldOffset - newOffset;
    }
    m_mapOff = newOffset;
    m_mapSize = newSize;
    if (need == 0) return 0;
    uint64_t rounded = min64(roundUp(need, g), capacity - destination);
    uint32_t got = 0;
    unsigned long rc =
        dep_fsSeekReadFile(m_file, readAt, m_window + destination, static_cast<uint32_t>(rounded), &got);
    // The rounded request may reach past the end of the file. That is no failure as long as the
    // bytes of the window itself arrived.
    if (rc == ERROR_READ_FAULT && got >= need) rc = 0;  // the end of the file
    if (rc) {
        // The buffer may now mix moved and partly read bytes. A window size of 0 keeps
        // rangeInWindow from accepting it for a non-empty range and makes the next Remap read
        // everything again.
        m_mapOff = 0;
        m_mapSize = 0;
        return rc;
    }
    memset(m_window + destination + got, 0, static_cast<size_t>(rounded - got));
    return 0;
}

// Moves the window so that it starts at the position rounded down, without changing m_position. A
// result of 0 does not promise that a given range is visible: some cases return early and the
// window has a limited size, so callers check rangeInWindow again.
unsigned long CGenericFile::Remap(unsigned long long position, bool force) {
    if (m_depth <= 0 || m_memOnly) return 0;
    const uint32_t g = granularity();
    uint64_t newOffset = roundDown(position, g);
    if (!force && m_window && m_mapSize) {
        if (newOffset == m_mapOff) return 0;
        // A window that already reaches the end of the file shows the later position too and stays
        // put. Moving it would merely make it shorter.
        if (newOffset > m_mapOff && m_size - m_mapOff <= m_mapSize) return 0;
    }
    if (newOffset >= m_size) return 0;
    uint32_t newSize = static_cast<uint32_t>(min64(m_size - newOffset, m_sfl));
    if (m_simulated) {
        if (!m_window) return ERROR_INVALID_ADDRESS;
        return fillSimulated(newOffset, newSize);
    }
    void* address = nullptr;
    // An existing view is moved; without one, as after a failed move, a new view is made. That
    // lets the next operation recover by itself.
    unsigned long rc = m_window ? dep_fsRemapFile(m_window, mapAccess(), &address, newSize, newOffset, force)
                                : dep_fsMapFile(m_file, mapAccess(), &address, newSize, newOffset, 0);
    if (rc) {
        m_window = nullptr;
        m_mapSize = 0;
        m_mapOff = 0;
        return rc;
    }
    m_window = static_cast<unsigned char*>(address);
    m_mapOff = newOffset;
    m_mapSize = newSize;
    return 0;
}

bool CGenericFile::begindirectaccess(long long position) {
    // With a level open the call just adds one and, for a position up to and including the size,
    // tries to move the window. It reports success even if the move fails; later operations try
    // the move again.
    if (m_depth > 0) {
        ++m_depth;
        if (position >= 0 && static_cast<uint64_t>(position) <= m_size) {
            m_position = static_cast<uint64_t>(position);
            Remap(m_position, false);
        }
        return true;
    }
    if (position >= 0 && static_cast<uint64_t>(position) < m_size) m_position = static_cast<uint64_t>(position);
    // A window has to show at least one byte, so a position at or past the end, perhaps left by an
    // earlier level, starts over at 0.
    if (m_position >= m_size) m_position = 0;
    if (m_size == 0) return fail(ERROR_OPEN_FAILED);
    if (m_memOnly) {
        m_mapOff = 0;
        m_mapSize = static_cast<unsigned int>(m_size);
    } else {
        if (!m_file) return fail(ERROR_INVALID_HANDLE);
        const uint32_t g = granularity();
        const uint32_t wanted = static_cast<uint32_t>(min64(m_sfl, m_size));
        uint64_t offset = roundDown(m_position, g);
        uint32_t windowSize = static_cast<uint32_t>(min64(m_sfl, m_size - offset));
        if (m_simulated) {
            void* buffer = nullptr;
            if (dep_memVirtualAlloc(&buffer, static_cast<uint32_t>(roundUp(wanted, g)), kMemCommit, kPageReadWrite))
                return fail(ERROR_NOT_ENOUGH_MEMORY);
            m_window = static_cast<unsigned char*>(buffer);
            // Tells fillSimulated that there are no old bytes to keep; the new buffer has to be
            // read in full.
            m_mapSize = 0;
            if (unsigned long rc = fillSimulated(offset, windowSize)) {
                dep_memVirtualFree(m_window, 0, kMemRelease);
                m_window = nullptr;
                return fail(rc);
            }
        } else {
            // Near the end a full window is kept where it still holds the needed part: a small file is
            // then always seen whole from offset 0.
            if (windowSize != wanted) {
                uint64_t last = roundDown(m_size - wanted, g);
                // The shifted window is taken if it still reaches the end of the original one.
                // With 3.75 MiB windows, a file of 10 MiB + 1000 and a position 10 bytes past 10
                // MiB, last is 6.25 MiB and the shifted window would end at 10 MiB, 1000 bytes
                // short, so the window stays at 10 MiB with its 1000 bytes.
                if (last + wanted >= offset + windowSize) {
                    offset = last;
                    windowSize = wanted;
                }
            }
            void* address = nullptr;
            if (unsigned long rc = dep_fsMapFile(m_file, mapAccess(), &address, windowSize, offset, 0)) return fail(rc);
            m_window = static_cast<unsigned char*>(address);
            m_mapOff = offset;
            m_mapSize = windowSize;
        }
    }
    m_depth = 1;
    m_error = 0;
    return true;
}

bool CGenericFile::begindirectaccessw(long long position) {
    if (HasWritableMap()) return begindirectaccess(position);
    if (m_memOnly) return fail(ERROR_FILE_READ_ONLY);
    int depth = 0;
    closeAllLevels(&depth);
    // Set after the levels are closed, because closing the last one clears it, and before they
    // open, because mapAccess reads it. The loop then opens the former levels plus the one asked
    // for.
    m_writableMap = static_cast<signed char>(0xFF);
    for (int i = 0; i <= depth; ++i) {
        if (!begindirectaccess(position)) {
            m_writableMap = 0;
            return false;
        }
    }
    return true;
}

void CGenericFile::releaseWindow() {
    if (m_window) {
        if (m_simulated)
            dep_memVirtualFree(m_window, 0, kMemRelease);
        else
            dep_fsCloseMap(m_window, 0);
    }
    m_window = nullptr;
    m_mapSize = 0;
}

bool CGenericFile::closedirectaccess() {
    // The window goes with the outermost level; inner ones just count down. A memory object keeps
    // its block, and a call at depth 0 changes nothing.
    if (m_depth == 1 && !m_memOnly) {
        releaseWindow();
        if (m_writableMap == static_cast<signed char>(0xFF)) m_writableMap = 0;
        // Sequential operations go on from the position, not from wherever window reads left the
        // file pointer.
        if (m_file) dep_fsSetFilePointer(m_file, static_cast<int64_t>(m_position), 0, nullptr);
    }
    if (m_depth > 0) --m_depth;
    return true;
}

void CGenericFile::closeAllLevels(int* depth) {
    if (depth) *depth = m_depth;
    while (m_depth > 0) closedirectaccess();
}

unsigned long CGenericFile::beginLevels(int count) {
    for (int i = 0; i < count; ++i)
        if (!begindirectaccess(-1)) return m_error;
    return 0;
}

unsigned long CGenericFile::ChangeSmallFileLimit(unsigned long long limit) {
    if (m_memOnly) return m_error = 0;
    const uint32_t g = granularity();
    int depth = 0;
    signed char writable = m_writableMap;
    closeAllLevels(&depth);
    uint64_t wanted = roundUp(limit, g);
    if (wanted > 0xFFFFFFFFull || wanted < limit) return m_error = KDR_ERROR_WINDOW_TOO_LARGE;
    if (wanted < 2ull * g) wanted = 2ull * g;
    uint32_t previous = m_sfl;
    m_sfl = static_cast<uint32_t>(wanted);
    m_writableMap = writable;
    unsigned long rc = beginLevels(depth);
    if (rc == 0) return m_error = 0;
    rc = kdr::err::fromSystem(kdr::err::Call::windowMap, rc);
    if (previous && previous < m_sfl) {
        m_sfl = previous;
        closeAllLevels(nullptr);
        m_writableMap = writable;
        beginLevels(depth);
    }
    return m_error = rc;
}

bool CGenericFile::seek(long long offset, unsigned long origin) {
    if (m_depth <= 0 && !m_memOnly) {
        if (!m_file) return fail(ERROR_INVALID_HANDLE);
        uint64_t now = 0;
        if (unsigned long rc = dep_fsSetFilePointer(m_file, offset, origin, &now)) return fail(rc);
        m_position = origin == 0 ? static_cast<uint64_t>(offset) : now;
        return true;
    }
    uint64_t target;
    if (unsigned long rc = targetOf(offset, origin, m_position, m_size, &target)) return fail(rc);
    // Stored before the window moves, so after a failed move the position is already the new one.
    // A target at or past the size is accepted and leaves the window alone.
    m_position = target;
    if (target < m_size) {
        if (unsigned long rc = Remap(target, false)) return fail(rc);
    }
    return true;
}

bool CGenericFile::seek(long long offset) { return seek(offset, 0); }

bool CGenericFile::seekin(long long offset, unsigned long origin) {
    uint64_t target;
    if (unsigned long rc = targetOf(offset, origin, m_position, m_size, &target)) return fail(rc);
    // Unlike seek, the target must lie on an existing byte. The test comes before any change, so a
    // refused call keeps the position.
    if (target >= m_size) return fail(ERROR_SEEK_ON_DEVICE);
    if (m_depth > 0 || m_memOnly) {
        m_position = target;
        if (unsigned long rc = Remap(target, false)) return fail(rc);
        return true;
    }
    if (!m_file) return fail(ERROR_INVALID_HANDLE);
    uint64_t now = 0;
    if (unsigned long rc = dep_fsSetFilePointer(m_file, offset, origin, &now)) return fail(rc);
    m_position = now;
    return true;
}

bool CGenericFile::seekin(long long offset) { return seekin(offset, 0); }

CGenericFile& CGenericFile::operator+=(long long n) {
    seek(n, 1);
    return *this;
}

CGenericFile& CGenericFile::operator-=(long long n) {
    seek(-n, 1);
    return *this;
}

CGenericFile& CGenericFile::operator++() {
    seek(1, 1);
    return *this;
}

CGenericFile& CGenericFile::operator++(int) {
    seek(1, 1);
    return *this;
}

CGenericFile& CGenericFile::operator--() {
    seek(-1, 1);
    return *this;
}

CGenericFile& CGenericFile::operator--(int) {
    seek(-1, 1);
    return *this;
}

bool CGenericFile::read(void* destination, unsigned int& count) {
    if (m_depth <= 0 && !m_memOnly) {
        if (!m_file) {
            count = 0;
            return fail(ERROR_INVALID_HANDLE);
        }
        uint32_t got = 0;
        unsigned long rc = dep_fsReadFile(m_file, destination, count, &got);
        m_error = rc;
        // A read cut short by the end of the file succeeds with the smaller count, though m_error
        // keeps the code. With no bytes at all that code makes it fail.
        bool ok = rc == 0 || (rc == ERROR_READ_FAULT && got > 0);
        if (got) m_position = dep_fsGetFilePointer(m_file);
        count = got;
        return ok;
    }
    unsigned int wanted = count;
    // Stays 0 on the failures below, even if some pieces have been copied.
    count = 0;
    if (m_position > m_size) return fail(ERROR_HANDLE_EOF);
    uint64_t remaining = min64(wanted, m_size - m_position);
    unsigned char* out = static_cast<unsigned char*>(destination);
    uint64_t direct = 0;
    if (!m_memOnly && readsThrough(remaining, &direct)) {
        // What the window holds is copied from it; the rest goes straight from the file into the
        // destination, which costs one system read instead of refilling the window piece by piece.
        if (direct && dep_memGuardedCopy(out, m_window + (m_position - m_mapOff), static_cast<uint32_t>(direct)))
            return fail(ERROR_READ_FAULT);
        uint32_t rest = static_cast<uint32_t>(remaining - direct), got = 0;
        unsigned long rc = dep_fsSeekReadFile(m_file, m_position + direct, out + direct, rest, &got);
        if (rc || got != rest) return fail(ERROR_READ_FAULT);
        m_position += remaining;
        count = static_cast<unsigned int>(remaining);
        m_error = 0;
        return true;
    }
    if (!transfer(out, remaining, false)) return false;
    count = static_cast<unsigned int>(remaining);
    m_error = 0;
    return true;
}

// A large read that starts in or after the window and does not fit in it is read through:
// *inWindow receives the bytes the window holds at the position, the rest comes from the file. A read
// that overlaps the window from before it goes through the window, which may hold changes of its own.
bool CGenericFile::readsThrough(unsigned long long length, unsigned long long* inWindow) const {
    if (length < min64(partsize(), kReadThroughPiece) || !m_file) return false;
    uint64_t held = 0;
    if (m_window && m_mapSize) {
        if (m_position < m_mapOff) return false;
        uint64_t end = m_mapOff + m_mapSize;
        // With a window over [0, 128 KiB), a position of 100 KiB and a length of 1 MiB, 28 KiB
        // come from the window and the other 996 KiB from the file. A position behind the window
        // takes the whole read from the file.
        held = m_position < end ? min64(end - m_position, length) : 0;
    }
    if (held == length) return false;
    *inWindow = held;
    return true;
}

// Copies length bytes between the window at the position and data, in pieces that always fit the
// window, moving it as the position moves. A fault while touching the window gives 30 or 29.
bool CGenericFile::transfer(unsigned char* data, unsigned long long length, bool toWindow) {
    const unsigned long fault = toWindow ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    if (length && !rangeInWindow(m_position, length)) {
        if (unsigned long rc = Remap(m_position, false)) return fail(rc);
    }
    const uint64_t piece = m_memOnly ? length : partsize();
    for (uint64_t done = 0; done < length;) {
        uint64_t n = min64(length - done, piece);
        if (!rangeInWindow(m_position, n)) {
            if (unsigned long rc = Remap(m_position, false)) return fail(rc);
            // Remap can return 0 without a move, so the range is tested again before the copy
            // touches memory.
            if (!rangeInWindow(m_position, n)) return fail(fault);
        }
        unsigned char* window = m_window + (m_position - m_mapOff);
        uint32_t rc = toWindow ? dep_memGuardedCopy(window, data + done, static_cast<uint32_t>(n))
                               : dep_memGuardedCopy(data + done, window, static_cast<uint32_t>(n));
        if (rc) return fail(fault);
        // Advances per piece: after a failure in a later piece the position stands behind the last
        // one that was copied.
        m_position += n;
        done += n;
    }
    return true;
}

bool CGenericFile::readin(void* destination, unsigned int& count) {
    unsigned int wanted = count;
    if (!read(destination, count)) return false;
    return count < wanted ? fail(ERROR_READ_FAULT) : true;
}

int CGenericFile::read1() {
    unsigned char byte;
    if (m_memOnly || m_depth > 0) {
        if (m_position >= m_size) return -1;
        // One byte is checked, so the window moves when the position has left it. Failures and the
        // end of the file both give -1, which differs from the byte values 0 to 255.
        if (!rangeInWindow(m_position, 1) && (Remap(m_position, false) || !rangeInWindow(m_position, 1))) return -1;
        if (dep_memGuardedCopy(&byte, m_window + (m_position - m_mapOff), 1)) return -1;
        ++m_position;
        return byte;
    }
    if (!m_file || dep_fsReadFile(m_file, &byte, 1, nullptr)) return -1;
    ++m_position;
    return byte;
}

int CGenericFile::ggetc() { return read1(); }

bool CGenericFile::seekread(unsigned long long offset, void* destination, unsigned int& count) {
    // A range in the window is copied without a seek. Outside it the call goes through seekin, so
    // an offset at the size fails, while read at the size in direct access returns true with count
    // 0.
    if ((m_memOnly || m_depth > 0) && rangeInWindow(offset, count) && offset + count <= m_size) {
        if (dep_memGuardedCopy(destination, m_window + (offset - m_mapOff), count)) {
            count = 0;
            return fail(ERROR_READ_FAULT);
        }
        m_position = offset + count;
        return true;
    }
    if (offset > 0x7FFFFFFFFFFFFFFFull || !seekin(static_cast<long long>(offset))) {
        if (offset > 0x7FFFFFFFFFFFFFFFull) m_error = ERROR_NEGATIVE_SEEK;
        count = 0;
        return false;
    }
    return read(destination, count);
}

bool CGenericFile::seekreadin(unsigned long long offset, void* destination, unsigned int& count) {
    unsigned int wanted = count;
    if (!seekread(offset, destination, count)) return false;
    return count < wanted ? fail(ERROR_READ_FAULT) : true;
}

bool CGenericFile::write(const void* source, unsigned int& count) {
    if (m_depth <= 0 && !m_memOnly) {
        if (!m_file) {
            count = 0;
            return fail(ERROR_INVALID_HANDLE);
        }
        uint32_t written = 0;
        unsigned long rc = dep_fsWriteFile(m_file, source, count, &written);
        m_error = rc;
        if (rc == 0) {
            m_position = dep_fsGetFilePointer(m_file);
            if (m_position > m_size) m_size = m_position;
        }
        count = written;
        return rc == 0;
    }
    uint64_t remaining = count;
    count = 0;
    if (m_position > m_size || remaining > m_size - m_position) return fail(ERROR_INVALID_PARAMETER);
    // transfer takes one pointer type for both directions; with toWindow set it reads from data
    // and does not write to it.
    if (!transfer(const_cast<unsigned char*>(static_cast<const unsigned char*>(source)), remaining, true)) return false;
    count = static_cast<unsigned int>(remaining);
    m_error = 0;
    return true;
}

bool CGenericFile::writein(const void* source, unsigned int& count) {
    unsigned int wanted = count;
    if (!write(source, count)) return false;
    return count < wanted ? fail(ERROR_WRITE_FAULT) : true;
}

bool CGenericFile::seekwritein(unsigned long long offset, const void* source, unsigned int& count) {
    if (offset > 0x7FFFFFFFFFFFFFFFull) {
        count = 0;
        return fail(ERROR_NEGATIVE_SEEK);
    }
    if (!seek(static_cast<long long>(offset))) {
        count = 0;
        return false;
    }
    return writein(source, count);
}

bool CGenericFile::writesafe(const void* source, unsigned int& count, unsigned long timeoutMs) {
    bool locked = false;
    // Copied first, because write changes both m_position and count, and the unlock must name the
    // range that was locked.
    const uint64_t lockedAt = m_position, lockedLength = count;
    if (m_depth <= 0 && !m_memOnly && count) {
        m_error = dep_fsLockFile(m_file, lockedAt, lockedLength, 0, timeoutMs);
        if (m_error) {
            count = 0;
            return false;
        }
        locked = true;
    }
    bool ok = write(source, count);
    if (locked) dep_fsUnlockFile(m_file, lockedAt, lockedLength, 0);
    return ok;
}

int CGenericFile::gputc(int byte) {
    unsigned char value = static_cast<unsigned char>(byte);
    unsigned int count = 1;
    return write(&value, count) && count == 1 ? value : -1;
}

unsigned long CGenericFile::resize(long long newSize, bool stayClosed) {
    m_error = 0;
    if (newSize == -1) newSize = static_cast<long long>(m_position);
    if (newSize < 0) return m_error = ERROR_INVALID_PARAMETER;
    const uint64_t wanted = static_cast<uint64_t>(newSize);
    if (wanted == m_size) return 0;
    if (m_memOnly) {
        // A caller-owned block cannot grow: the object does not know how much memory the caller has.
        if (wanted > m_size && (m_userMemory || wanted > 0xFFFFFFFFull)) return m_error = ERROR_NOT_ENOUGH_MEMORY;
        if (wanted > m_size) {
            unsigned char* block = new (std::nothrow) unsigned char[static_cast<size_t>(wanted)];
            if (!block) return m_error = ERROR_NOT_ENOUGH_MEMORY;
            if (m_window) memcpy(block, m_window, static_cast<size_t>(m_size));
            delete[] m_window;
            m_window = block;
            m_opened = true;
        }
        m_size = wanted;
        m_mapSize = m_sfl = static_cast<unsigned int>(wanted);
        m_mapOff = 0;
        m_position = 0;
        return 0;
    }
    if (!m_file) return m_error = ERROR_INVALID_HANDLE;
    int depth = 0;
    signed char writable = m_writableMap;
    // The system refuses to cut a file that still has a mapped view, so the levels are closed
    // first and m_writableMap is saved for opening them again.
    closeAllLevels(&depth);
    unsigned long rc = dep_fsSetEndOfFile(m_file, wanted);
    if (rc == 0) m_size = dep_fsGetFileSizeHandle(m_file);
    seek(0);
    if (!stayClosed) {
        m_writableMap = writable;
        unsigned long begun = beginLevels(depth);
        if (!rc) rc = begun;
    }
    return m_error = rc;
}

void* CGenericFile::GetOffsetAddress(unsigned long long offset, unsigned int length) {
    auto failNull = [this](unsigned long rc) -> void* {
        m_error = rc;
        return nullptr;
    };
    if (length == 0) return failNull(ERROR_BAD_ARGUMENTS);
    if (offset >= m_size) return failNull(ERROR_SEEK_ON_DEVICE);
    if (m_size < 0x100000000ull && length > m_size) return failNull(ERROR_HANDLE_EOF);
    if (m_memOnly) {
        if (length > m_size - offset || !m_window) return failNull(ERROR_HANDLE_EOF);
        return m_window + offset;
    }
    if (m_depth <= 0) return failNull(ERROR_BAD_ARGUMENTS);
    // A visible range leaves the position and the window alone. From here on the position becomes
    // offset.
    if (rangeInWindow(offset, length)) return m_window + (offset - m_mapOff);
    if (length > m_size - offset) return failNull(ERROR_HANDLE_EOF);
    if (!seekin(static_cast<long long>(offset))) return nullptr;
    if (!rangeInWindow(offset, length)) {
        // The limit is counted from the start of the window. With 64 KiB granules, offset 70 KiB
        // and length 128 KiB need 70 + 128 - 64 = 134 KiB, rounded up to 192 KiB. The window is
        // opened anew, so addresses handed out before are void.
        if (unsigned long rc = ChangeSmallFileLimit(offset + length - m_mapOff)) return failNull(rc);
        if (!seekin(static_cast<long long>(offset))) return nullptr;
        if (!rangeInWindow(offset, length)) return failNull(KDR_ERROR_WINDOW_TOO_LARGE);
    }
    return m_window + (offset - m_mapOff);
}

void* CGenericFile::GetOffsetAddress(unsigned long long offset, unsigned int length, unsigned int* outLength) {
    if (offset < m_size && length > m_size - offset) length = static_cast<unsigned int>(m_size - offset);
    if (outLength) *outLength = length;
    return GetOffsetAddress(offset, length);
}

const char* CGenericFile::GetStringAddress(unsigned long long offset, unsigned int maximum, unsigned int* outLength) {
    // A file object without a window (a move failed) gets one from seekin, as every other operation does.
    if ((!m_memOnly && m_depth <= 0) || offset >= m_size || (m_memOnly && !m_window)) return nullptr;
    if (!m_memOnly && !rangeInWindow(offset, 1) && !seekin(static_cast<long long>(offset))) return nullptr;
    const uint64_t limit = maximum ? maximum : ~0ull;
    uint64_t at = offset, scanned = 0;
    uint64_t length = 0;
    for (;;) {
        uint64_t available = m_mapOff + m_mapSize - at;
        uint32_t take = static_cast<uint32_t>(min64(available, limit - scanned));
        uint32_t index = take;
        if (dep_memGuardedFindByte(m_window + (at - m_mapOff), take, 0, &index)) {
            m_error = ERROR_READ_FAULT;
            return nullptr;
        }
        if (index < take) {
            length = scanned + index;
            break;
        }
        scanned += take;
        at += take;
        if (scanned >= limit) {
            length = limit;
            break;
        }
        // The next part of the string is brought into the window. At the file's size seekin
        // refuses, so a string without a zero byte gives null.
        if (m_memOnly || !seekin(static_cast<long long>(at))) return nullptr;
    }
    if (outLength) *outLength = static_cast<unsigned int>(length);
    // Counts the zero byte in, if the file has a byte there, so that the address covers it too.
    // The value in *outLength leaves it out.
    if (offset + length < m_size) ++length;
    if (length > 0xFFFFFFFFull) {
        m_error = KDR_ERROR_WINDOW_TOO_LARGE;
        return nullptr;
    }
    // The scan may have moved the window past the start of the string, so the address is taken for
    // the full range, which raises the limit if the string needs more.
    return static_cast<const char*>(GetOffsetAddress(offset, static_cast<unsigned int>(length)));
}

void* CGenericFile::addressAtPosition() {
    if (m_memOnly) return m_window ? m_window + m_position : nullptr;
    if (m_depth <= 0) return nullptr;
    if (fullinmemory() && m_window) return m_window + (m_position - m_mapOff);
    // One granule, or what is left of the file: with 64 KiB granules and 1000 bytes left, 1000.
    // Past the end it is 0.
    const uint64_t wanted = min64(granularity(), m_size > m_position ? m_size - m_position : 0);
    if (!rangeInWindow(m_position, wanted) || !m_window) {
        if (unsigned long rc = Remap(m_position, false)) {
            m_error = rc;
            return nullptr;
        }
        if (!rangeInWindow(m_position, wanted)) {
            m_error = ERROR_HANDLE_EOF;
            return nullptr;
        }
    }
    return m_window + (m_position - m_mapOff);
}

// Defines the plain and the const conversion for one type; both give the address at the position
// or null.
#define KDR_GF_POINTER(type)                                                               \
    CGenericFile::operator type*() { return static_cast<type*>(addressAtPosition()); }       \
    CGenericFile::operator const type*() { return static_cast<const type*>(addressAtPosition()); }

KDR_GF_POINTER(void)
KDR_GF_POINTER(char)
KDR_GF_POINTER(signed char)
KDR_GF_POINTER(unsigned char)
KDR_GF_POINTER(short)
KDR_GF_POINTER(unsigned short)
KDR_GF_POINTER(int)
KDR_GF_POINTER(unsigned int)
KDR_GF_POINTER(long)
KDR_GF_POINTER(unsigned long)
KDR_GF_POINTER(long long)
KDR_GF_POINTER(unsigned long long)
#undef KDR_GF_POINTER
