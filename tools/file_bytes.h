// File access for the converter subcommands: whole-file helpers for small inputs, and the streaming
// pieces b64, uu and gz work with, so that memory stays flat whatever the input's size.
#pragma once

#include "kdrCmnBS.h"

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Reads the whole file; false when it cannot be opened or read.
inline bool readFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes) {
    CGenericFile file(path, 0, 0, true);
    if (file.error() || file.size() > 0x7FFFFFFF) return false;
    bytes.resize(static_cast<size_t>(file.size()));
    unsigned int n = static_cast<unsigned int>(bytes.size());
    return bytes.empty() || file.readin(bytes.data(), n);
}

// Creates or replaces the file with the bytes.
inline bool writeFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    CGenericFile file(path, 1, 1, false);
    unsigned int n = static_cast<unsigned int>(bytes.size());
    return !file.error() && (bytes.empty() || file.writein(bytes.data(), n));
}

// Why a path cannot be used, in words a user understands ("is a folder", "not found", ...), or empty
// when the input can be read. The wording names the path: "IN: not found".
std::wstring inputProblem(const std::wstring& path);

// An input file read sequentially through CGenericFile.
class InputStream {
public:
    // error() names the problem when the file cannot be opened.
    explicit InputStream(const std::wstring& path);
    const std::wstring& error() const { return m_error; }
    CGenericFile& file() { return m_file; }
    // Fills up to count bytes (fewer only at the end of the file); false with error() set on a failure.
    bool fill(uint8_t* data, size_t count, size_t& got);

private:
    std::wstring m_path;
    CGenericFile m_file;
    std::wstring m_error;
};

// An output file written by a worker thread while the caller prepares the next piece: the caller fills
// buffer(), hands it over with put(), and gets the other buffer back. A file that is not finished with
// close() is removed, so a failed conversion leaves no partial output behind.
class OutputStream {
public:
    // capacity: the size of each of the two buffers. error() names the problem when the file cannot
    // be created; the input must be given so that the output never replaces it.
    OutputStream(const std::wstring& path, size_t capacity, CGenericFile* input);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    const std::wstring& error() const { return m_error; }
    CGenericFile& file() { return m_file; }
    uint8_t* buffer() { return m_buffers[m_filling].get(); }
    size_t capacity() const { return m_capacity; }
    // Queues count bytes of buffer() for writing; false when an earlier write failed.
    bool put(size_t count);
    // Writes everything queued; false with error() set when a write failed. The file is then kept.
    bool close();

private:
    void run();
    bool wait();

    std::wstring m_path;
    CGenericFile m_file;
    size_t m_capacity;
    std::unique_ptr<uint8_t[]> m_buffers[2];
    int m_filling = 0;
    std::wstring m_error;
    bool m_created = false;
    bool m_closed = false;

    std::mutex m_lock;
    std::condition_variable m_changed;
    const uint8_t* m_queued = nullptr;
    size_t m_queuedCount = 0;
    bool m_failed = false;
    bool m_stop = false;
    unsigned long m_writeError = 0;
    std::thread m_worker;
};

// The system's text for a Windows error code, without its final period.
std::wstring systemErrorText(unsigned long code);
