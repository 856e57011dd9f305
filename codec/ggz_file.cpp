#include "codec/ggz_file.h"

#include "kdrbs/file.h"

namespace kdr::codec {

namespace {
constexpr unsigned long kEndOfFile = 38;
}

bool fileRead(CGenericFile* file, void* data, uint32_t& count) {
    unsigned int n = count;
    bool ok = file->read(data, n);
    count = n;
    return ok;
}

bool fileWriteAll(CGenericFile* file, const void* data, uint32_t count) {
    unsigned int n = count;
    return file->writein(data, n);
}

bool fileSeek(CGenericFile* file, int64_t offset) { return file->seek(offset); }

int64_t filePosition(CGenericFile* file) { return static_cast<int64_t>(file->tell()); }

// A sequential read at the end reports a short read (30) with nothing read, a direct-access one 38 or
// nothing at all; what tells the end from a failure is the position against the size.
bool fileAtEnd(CGenericFile* file) { return file->error() == kEndOfFile || file->tell() >= file->size(); }

}  // namespace kdr::codec
