// Line access to narrow INI files for the whole-file reader and the comment editor. Files are read in
// binary so that a copied line keeps every byte, its own line end included, whatever its length.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

namespace kdr::config {

class LineReader {
public:
    explicit LineReader(FILE* file) : file_(file), buffer_(64 * 1024) {}

    // The next line with its line end ("\n", "\r\n", or none at the end of the file); false at the end.
    bool next(std::string& line);

    // A line without its line end and without the '\r' characters before it.
    static std::string_view content(const std::string& line);

private:
    FILE* file_;
    std::vector<char> buffer_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
};

// An owned C runtime file.
class CrtFile {
public:
    CrtFile(const wchar_t* name, const wchar_t* mode) : file_(_wfopen(name, mode)) {}
    ~CrtFile() { close(); }
    CrtFile(const CrtFile&) = delete;
    CrtFile& operator=(const CrtFile&) = delete;

    FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // false when a buffered write could not be completed.
    bool close() {
        bool ok = true;
        if (file_) ok = fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    FILE* file_;
};

}  // namespace kdr::config
