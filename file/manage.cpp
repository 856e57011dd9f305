// CGenericFile: temporary files, ranges (copy, fill, checksum) and whole-file operations.
#include "kdrbs/file.h"

#include "file/internal.h"
#include "frame/win.h"
#include "kdrCmnIS.h"
#include "kdrCmnOS.h"

#include <memory>
#include <new>
#include <string.h>
#include <wchar.h>

using namespace kdr::file;

namespace {

constexpr uint32_t kCopyBuffer = 64 * 1024;
constexpr int kTempAttempts = 50;

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Allocates no more than the job needs: 100 bytes for a length of 100, 64 KiB for anything from
// 65536 up. The result is null when memory runs out, so callers test it before use.
std::unique_ptr<unsigned char[]> pieceBuffer(uint64_t length, uint32_t* size) {
    *size = static_cast<uint32_t>(min64(kCopyBuffer, length));
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[*size]);
}

// Access denied counts as taken because Windows reports it when a folder, or a file still waiting
// for its deletion, holds the name. A folder that refuses new files therefore uses up every
// attempt before the error is returned.
bool nameTaken(unsigned long rc) {
    return rc == ERROR_FILE_EXISTS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_ACCESS_DENIED;
}

// Removes what a name denotes: a folder with its contents, or a file (later, when it is in use).
unsigned long removeEntry(const wchar_t* name, bool thorough) {
    // The sign tells the kind: negative for a folder, positive for a file, zero for nothing there.
    // An absent name counts as removed.
    int kind = dep_fsExistFileX(name, 0);
    if (kind < 0)
        return thorough ? dep_fsRemoveFolderRecursiveX(name, 1, KDR_REMOVE_FORCE, -1)
                        : dep_fsRemoveFolderX(name, KDR_REMOVE_FORCE);
    if (kind > 0)
        return thorough ? dep_fsDeleteFileLaterX(name, KDR_REMOVE_FORCE) : dep_fsDeleteFileX(name, KDR_REMOVE_FORCE);
    return 0;
}

// The value returned for one piece is the start value for the next. The 16-bit kinds are masked so
// that no higher bits are carried along, and an unknown kind hands the value back unchanged.
uint32_t crcUpdate(unsigned long kind, const void* data, uint32_t count, uint32_t value) {
    switch (kind) {
    case 0: return crcUpdate32(data, count, value);
    case 1: return crcUpdate32c(data, count, value);
    case 2: return crcGenerate16(data, count, value) & 0xFFFF;
    case 3: return crcGenerate16c(data, count, value) & 0xFFFF;
    default: return value;
    }
}

}  // namespace

// Works by m_name, so callers close the file first and clear the name only afterwards.
unsigned long CGenericFile::removeOnDisk(bool thorough) {
    if (m_memOnly || empty()) return 0;
    return removeEntry(m_name, thorough);
}

// Kind 0 leaves the new file open, 1 creates and closes it, 2 makes a folder, 3 only looks for a
// free name, and 4 opens by number with a single attempt. A nonzero *seed fixes the number; a zero
// one receives the number drawn, or 0 on failure.
unsigned long CGenericFile::InitTempFile(unsigned long mode, const wchar_t* subFolder, unsigned long* seed,
                                         unsigned long size) {
    _Close();
    CStr prefix;
    if (unsigned long rc = prefix.GetTempPathW(subFolder)) return m_error = rc;
    if (prefix.LastChar() != L'\\') prefix += L'\\';
    prefix += L"unp";

    const unsigned long kind = mode & KDR_TEMP_KIND_MASK;
    const bool share = mode & KDR_TEMP_SHARE;
    const unsigned long flags = ((mode & KDR_TEMP_DIRECT) ? KDR_GF_DIRECT : 0) | (mode & KDR_GF_OPTION_MASK);
    const bool fixed = seed && *seed;

    auto attemptName = [&](unsigned long number) -> unsigned long {
        CStr name(prefix);
        name += number;
        name += L".tmp";
        // Stores the name before anything is opened; m_name then holds the name tried last, which
        // the cleanup after the loop relies on.
        InitFile(static_cast<const wchar_t*>(name));
        switch (kind) {
        case 0: return InitFile(1, -1, share, flags, size);
        case 1: {
            unsigned long rc = InitFile(1, -1, share, flags & ~static_cast<unsigned long>(KDR_GF_OPTION_MASK), size);
            if (!rc) _Close();
            return rc;
        }
        case 2: {
            unsigned long rc = dep_fsCreateFolderX(m_name, 0);
            if (!rc) m_attributes = kFolderAttribute;
            return rc;
        }
        // Nothing is created here, so the name is free only at the moment of the test. A fixed
        // number is accepted without looking.
        case 3: return !fixed && (m_file || dep_fsExistFileX(m_name, 0)) ? ERROR_ALREADY_EXISTS : 0;
        case 4:
            return InitFile((mode & KDR_TEMP_OPEN_WRITE) ? 1 : -1, 0, share,
                            flags & ~static_cast<unsigned long>(KDR_GF_OPTION_TEMP), size);
        default: return ERROR_BAD_ARGUMENTS;
        }
    };

    unsigned long rc = 0, number = 0;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        // Adding 1 keeps a drawn number from being 0, which in *seed means "draw one" on entry and
        // "failed" on return.
        number = fixed ? *seed : drawTempNumber() + 1;
        rc = attemptName(number);
        if (attempt == 0 && rc == ERROR_PATH_NOT_FOUND && !m_opened && kind != 4) {
            // The folder itself is missing: make it and try the same name once more.
            CStr folder(m_name);
            folder.DelFilePart(nullptr);
            // The result can be ignored: if the folder could not be made, the second try reports
            // the error.
            dep_fsCreateFolderX(folder, 0);
            rc = attemptName(number);
        }
        // Only a drawn number whose name is taken earns another round; a fixed one would give the
        // same name again.
        if (kind >= 4 || fixed || m_opened || !nameTaken(rc)) break;
    }
    if (seed && !fixed) *seed = rc == 0 ? number : 0;
    if (rc) {
        // When the name was already taken nothing was opened, and the file there belongs to
        // someone else, so it must not be deleted. Removal comes before the name is cleared below.
        if ((kind == 0 || kind == 1) && m_opened) {
            _Close();
            removeOnDisk(true);
        }
        if (kind <= 2) InitFile(L"");
    }
    return m_error = rc;
}

// All-ones arguments stand for the current position of either side and for the rest of the source:
// with a size of 1000 and a source offset of 400 the length becomes 600. The source offset must be
// settled before the length. A read error is returned from the source and is not copied into this
// object's m_error.
unsigned long CGenericFile::CopyFileBlock(unsigned long long destinationOffset, unsigned long long length,
                                          unsigned long long sourceOffset, CGenericFile& source) {
    if (destinationOffset == kAllOnes) destinationOffset = m_position;
    if (sourceOffset == kAllOnes) sourceOffset = source.m_position;
    if (length == kAllOnes) length = source.m_size > sourceOffset ? source.m_size - sourceOffset : 0;
    if (length == 0) return 0;
    const bool same = &source == this;

    if (!m_memOnly) {
        uint32_t bufferSize;
        auto buffer = pieceBuffer(length, &bufferSize);
        if (!buffer) return m_error = ERROR_NOT_ENOUGH_MEMORY;
        // Within one file an overlapping move to a higher offset must start at the end. Moving
        // 150000 bytes from 0 to 1000 forwards would overwrite bytes 65536 to 66535 before they
        // are read; backwards the pieces start at 84464, 18928 and 0.
        const bool backwards =
            same && destinationOffset > sourceOffset && destinationOffset - sourceOffset < length;
        for (uint64_t done = 0; done < length;) {
            uint32_t n = static_cast<uint32_t>(min64(bufferSize, length - done));
            uint64_t at = backwards ? length - done - n : done;
            unsigned int count = n;
            if (!source.seekreadin(sourceOffset + at, buffer.get(), count)) return source.m_error;
            // Needed for every piece, since source and target may be the same object and the read
            // has then moved its position.
            if (!seek(static_cast<long long>(destinationOffset + at))) return m_error;
            count = n;
            if (!writein(buffer.get(), count)) return m_error;
            done += n;
        }
        return 0;
    }

    // A memory block does not grow here, so the whole range must fit. Testing the offset first
    // keeps the subtraction from wrapping below zero.
    if (!m_window || destinationOffset > m_size || length > m_size - destinationOffset)
        return m_error = ERROR_WRITE_FAULT;
    if (!same) {
        m_position = destinationOffset + length;
        unsigned int count = static_cast<unsigned int>(length);
        if (!source.seekreadin(sourceOffset, m_window + destinationOffset, count)) return source.m_error;
        return 0;
    }
    if (sourceOffset > m_size || length > m_size - sourceOffset) return m_error = ERROR_READ_FAULT;
    // memmove copes with overlap in both directions, so this branch needs no choice of order.
    memmove(m_window + destinationOffset, m_window + sourceOffset, static_cast<size_t>(length));
    m_position = destinationOffset + length;
    return 0;
}

// A failure to open the source is returned without touching this object's m_error.
unsigned long CGenericFile::CopyFileBlock(unsigned long long destinationOffset, unsigned long long length,
                                          unsigned long long sourceOffset, const wchar_t* sourceName) {
    CGenericFile source;
    source.InitFile(sourceName);
    if (unsigned long rc = source.InitFile(0, 0, true, 0, 0)) return rc;
    return CopyFileBlock(destinationOffset, length, sourceOffset, source);
}

unsigned long CGenericFile::FillFileBlock(unsigned long long offset, unsigned long long length, unsigned char value) {
    if (length == 0) return 0;
    if (offset != kAllOnes) {
        if (offset > 0x7FFFFFFFFFFFFFFFull) return m_error = ERROR_NEGATIVE_SEEK;
        // Seeking comes before the length is worked out, because an all-ones length runs from the
        // new position to the end: size 1000 and offset 900 give 100 bytes.
        if (!seek(static_cast<long long>(offset))) return m_error;
    }
    if (length == kAllOnes) length = m_size > m_position ? m_size - m_position : 0;
    if (length == 0) return 0;
    // Checked up front so that a range too long for the memory block fails before any byte is
    // changed.
    if (m_memOnly && (!m_window || m_position > m_size || length > m_size - m_position))
        return m_error = ERROR_WRITE_FAULT;
    uint32_t bufferSize;
    auto buffer = pieceBuffer(length, &bufferSize);
    if (!buffer) return m_error = ERROR_NOT_ENOUGH_MEMORY;
    memset(buffer.get(), value, bufferSize);
    for (uint64_t done = 0; done < length;) {
        unsigned int count = static_cast<unsigned int>(min64(bufferSize, length - done));
        if (!writein(buffer.get(), count)) return m_error;
        done += count;
    }
    return 0;
}

// Returns a sum even on failure, so callers must look at m_error. A range reaching past the end is
// cut there. Without KDR_CRC_INVERT a result can serve as start for the block that follows.
unsigned long CGenericFile::crc32block(unsigned long long offset, unsigned long long length, unsigned long mode,
                                       unsigned long start) {
    const unsigned long kind = mode & KDR_CRC_KIND_MASK;
    uint32_t value = static_cast<uint32_t>(start);
    auto finish = [mode](uint32_t v) -> unsigned long { return (mode & KDR_CRC_INVERT) ? ~v : v; };
    bool began = false;
    // A window already held by an outer direct access is reused when it covers the range. Only an
    // access begun here is closed at the end, which keeps the caller's nesting intact.
    if (!((m_memOnly || m_depth > 0) && rangeInWindow(offset, length))) {
        if (offset > 0x7FFFFFFFFFFFFFFFull || !begindirectaccess(static_cast<long long>(offset))) return finish(value);
        began = true;
    }
    // The window is read through guarded copies, so that a file that shrinks under the view ends the
    // sum with 30 instead of faulting inside the checksum code.
    unsigned char piece[16 * 1024];
    while (length && offset < m_size) {
        if (!rangeInWindow(offset, 1)) break;
        // Takes what the window still holds. With a window of 4 MiB at 0, offset 3 MiB and length
        // 2 MiB, the first round sums 1 MiB and seekin is then asked for offset 4 MiB.
        uint64_t count = min64(m_mapOff + m_mapSize - offset, length);
        if (count == 0) break;
        for (uint64_t done = 0; done < count;) {
            uint32_t n = static_cast<uint32_t>(min64(sizeof piece, count - done));
            if (dep_memGuardedCopy(piece, m_window + (offset + done - m_mapOff), n)) {
                m_error = ERROR_READ_FAULT;
                // Clearing both makes the outer loop stop as well, while closedirectaccess still
                // runs.
                length = count = 0;
                break;
            }
            value = crcUpdate(kind, piece, n, value);
            done += n;
        }
        length -= count;
        if (!length) break;
        offset += count;
        if (!seekin(static_cast<long long>(offset))) break;
    }
    if (began) closedirectaccess();
    return finish(value);
}

// The name is forgotten after the removal, which needs it, and even if the removal failed.
unsigned long CGenericFile::DeleteFileW(bool thorough, bool forget) {
    _Close();
    unsigned long rc = removeOnDisk(thorough);
    if (forget) m_name = L"";
    return rc;
}

unsigned long CGenericFile::SetFileAttributesW(unsigned long attributes) {
    if (m_memOnly || empty()) return 0;
    return dep_fsSetFileAttributesX(m_name, attributes);
}

// Mode 0 copies, a positive mode moves, and a negative one also drops the source when the copy or
// rename fails. Closed files go by name, open ones by content. Errors are returned, not stored in
// m_error, and m_name keeps the old name after a move.
unsigned long CGenericFile::MoveFileW(const wchar_t* newName, int mode) {
    if (!newName) return ERROR_BAD_ARGUMENTS;
    // An open folder has no content to copy: it goes by name, or a move to another volume would
    // leave an empty file there and remove the folder with everything in it.
    if (m_file && hasattrib(kFolderAttribute)) _Close();
    if (m_file && mode != 0) {
        // A rename on one volume needs the file closed.
        wchar_t ours[MAX_PATH] = L"", theirs[MAX_PATH] = L"";
        dep_fsExtractDriveRoot(m_name, ours, nullptr, KDR_ROOT_WITH_SEPARATOR);
        dep_fsExtractDriveRoot(newName, theirs, nullptr, KDR_ROOT_WITH_SEPARATOR);
        if (_wcsicmp(ours, theirs) == 0) _Close();
    }
    if (!IsOpen()) {
        if (m_memOnly) return ERROR_FILE_NOT_FOUND;
        if (mode == 0) return dep_fsCopyFileX(m_name, newName, 0);
        int target = dep_fsExistFileX(newName, 0);
        // An existing file is deleted to make room, but a folder of that name is left alone and
        // gives ERROR_FILE_EXISTS.
        bool cleared = target == 0 || (target > 0 && dep_fsDeleteFileX(newName, KDR_REMOVE_FORCE) == 0);
        unsigned long rc = ERROR_FILE_EXISTS;
        if (cleared) {
            rc = dep_fsMoveFileX(m_name, newName, 0, 0);
            if (rc == 0) return 0;
        }
        if (mode < 0) DeleteFileW(true, false);
        return rc;
    }
    CGenericFile target;
    target.InitFile(newName);
    unsigned long rc = target.InitFile(1, 1, false, 0, 0);
    if (rc) return rc;
    rc = target.CopyFileBlock(0, m_size, 0, *this);
    if (rc) target.DeleteFileW(true, true);
    // With mode 1 a failed copy keeps the source; with -1 the source goes and the copy's error is
    // still returned.
    if (mode != 0 && (rc == 0 || mode < 0)) {
        _Close();
        removeOnDisk(true);
    }
    return rc;
}

// Both names are emptied first, so a failure hands out none. A nonempty temporaryName tells the
// caller that diskName is a copy to be deleted after use.
unsigned long CGenericFile::GetDiskFileName(CStr& diskName, CStr& temporaryName, bool narrow, wchar_t** buffer) {
    if (buffer) *buffer = nullptr;
    diskName = L"";
    temporaryName = L"";
    if (existsondisk(narrow, true)) {
        diskName = m_name;
        return 0;
    }
    CGenericFile temp;
    unsigned long rc;
    // An open folder has no content to copy: it is not a file on disk, open or not.
    if (!IsOpen() || hasattrib(kFolderAttribute)) {
        if (!narrow || empty() || dep_fsExistFileX(m_name, KDR_EXIST_FILES_ONLY) <= 0) return ERROR_FILE_NOT_FOUND;
        // Kind 1 leaves the temporary file closed, as the copy by name opens it itself; the other
        // branch needs it open for writing.
        rc = temp.InitTempFile(1, nullptr, nullptr, 0);
        if (rc) return rc;
        rc = dep_fsCopyFileX(m_name, temp.m_name, 0);
    } else {
        rc = temp.InitTempFile(0, nullptr, nullptr, 0);
        if (rc) return rc;
        rc = temp.CopyFileBlock(0, kAllOnes, 0, *this);
    }
    if (rc) {
        temp.DeleteFileW(true, true);
        return rc;
    }
    temp.CloseFile();
    diskName = temp.m_name;
    temporaryName = temp.m_name;
    return 0;
}

// Accepts the null that GetDiskFileName stores, since delete[] ignores null.
void CGenericFile::FreeDiskFileName(wchar_t* buffer) { delete[] buffer; }

// On success the empty file exists on disk and is the caller's to delete. The capacity must
// include the terminator: a name of 20 characters needs 21, and 20 is returned.
extern "C" unsigned int KDR_CALL fsGetKodraTempFileName(wchar_t* buffer, unsigned int capacity) {
    CGenericFile temp;
    if (unsigned long rc = temp.InitTempFile(1, nullptr, nullptr, 0)) {
        SetLastError(rc);
        return 0;
    }
    const std::wstring& name = temp.GetName();
    size_t n = name.size();
    if (buffer && n > 0 && n < capacity) {
        wmemcpy(buffer, name.c_str(), n + 1);
        return static_cast<unsigned int>(n);
    }
    // Without the name the caller could not delete the file, so it is removed here. The error is
    // set afterwards because the removal may change the last error.
    removeEntry(name.c_str(), true);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}
