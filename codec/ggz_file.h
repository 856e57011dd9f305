// The few CGenericFile operations the compressed streams use, in one place.
#pragma once

#include "kdrbs/ggz.h"

namespace kdr::codec {

// Reads up to `count` bytes at the file's position; `count` becomes the bytes read.
bool fileRead(CGenericFile* file, void* data, uint32_t& count);

// Writes all bytes; a short write fails and leaves the file's error at 29.
bool fileWriteAll(CGenericFile* file, const void* data, uint32_t count);

bool fileSeek(CGenericFile* file, int64_t offset);

int64_t filePosition(CGenericFile* file);

// After a read that gave nothing: true when that was the end of the file rather than a failure.
bool fileAtEnd(CGenericFile* file);

}  // namespace kdr::codec
