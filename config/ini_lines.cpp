/*
 * Splits a file into lines from a 64 KB buffer, joining the pieces of a line that crosses a
 * refill, so a line may be longer than the buffer.
 */
#include "config/ini_lines.h"

#include <string.h>

namespace kdr::config {

bool LineReader::next(std::string& line) {
    line.clear();
    for (;;) {
        if (pos_ == end_) {
            // A last line without '\n' is still delivered; the call after it finds nothing and
            // returns false.
            if (eof_) return !line.empty();
            pos_ = 0;
            end_ = fread(buffer_.data(), 1, buffer_.size(), file_);
            if (end_ == 0) {
                eof_ = true;
                return !line.empty();
            }
        }
        const char* start = buffer_.data() + pos_;
        const void* nl = memchr(start, '\n', end_ - pos_);
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - pos_;
        line.append(start, take);
        pos_ += take;
        if (nl) return true;
    }
}

std::string_view LineReader::content(const std::string& line) {
    size_t n = line.size();
    if (n && line[n - 1] == '\n') --n;
    while (n && line[n - 1] == '\r') --n;
    // The view points into line, so it is valid only while line lives unchanged.
    return std::string_view(line.data(), n);
}

}  // namespace kdr::config
