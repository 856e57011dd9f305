// codec/ggz_file.h over the memory file of memory_file.h.
#include "testing/fuzz/native/memory_file.h"

#include <string.h>

#include "codec/ggz_file.h"

namespace kdr::codec {

namespace {
constexpr unsigned long kEndOfFile = 38, kReadFault = 30, kShortWrite = 29;
}

// On entry count is the number of bytes wanted, on return the number read. A short read succeeds;
// false comes with a count of zero, and lastError then separates the end from a fault.
bool fileRead(CGenericFile* file, void* data, uint32_t& count) {
    const uint64_t size = file->bytes.size();
    // A seek may have left the position past the end; this counts as nothing left instead of
    // wrapping round.
    const uint64_t left = file->position < size ? size - file->position : 0;
    uint64_t n = count < left ? count : left;
    // A read crossing the limit fails whole and leaves the position alone: with a limit of 100,
    // eight bytes from 96 fail but four succeed.
    if (n && file->position + n > file->failReadsFrom) {
        count = 0;
        file->lastError = kReadFault;
        return false;
    }
    if (n) memcpy(data, file->bytes.data() + file->position, n);
    file->position += n;
    count = static_cast<uint32_t>(n);
    if (n == 0 && left == 0) file->lastError = kEndOfFile;
    return n != 0;
}

bool fileWriteAll(CGenericFile* file, const void* data, uint32_t count) {
    if (file->failWrites) {
        file->lastError = kShortWrite;
        return false;
    }
    // Writing after a seek past the end fills the gap with zeros.
    if (file->position > file->bytes.size()) file->bytes.resize(file->position);
    const uint64_t end = file->position + count;
    if (end > file->bytes.size()) file->bytes.resize(end);
    if (count) memcpy(file->bytes.data() + file->position, data, count);
    file->position = end;
    return true;
}

bool fileSeek(CGenericFile* file, int64_t offset) {
    if (offset < 0) return false;
    file->position = static_cast<uint64_t>(offset);
    return true;
}

int64_t filePosition(CGenericFile* file) { return static_cast<int64_t>(file->position); }

bool fileAtEnd(CGenericFile* file) { return file->lastError == kEndOfFile || file->position >= file->bytes.size(); }

}  // namespace kdr::codec
