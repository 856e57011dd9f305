// File access for the converter subcommands: whole-file helpers for small inputs, and the streaming
// pieces b64, uu and gz work with, so that memory stays flat whatever the input's size.
#pragma once

#include "kdrCmnBS.h"

#include <stdint.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The lock and the condition the streaming threads hand work over with: Wine runs these on the
// kernel's futexes, where std::mutex and std::condition_variable (winpthreads, over semaphores) take
// trips to Wine's server on every hand-over.
class ThreadLock {
public:
    void lock() { AcquireSRWLockExclusive(&m_lock); }
    void unlock() { ReleaseSRWLockExclusive(&m_lock); }

private:
    friend class ThreadCondition;
    SRWLOCK m_lock = SRWLOCK_INIT;
};

class ThreadCondition {
public:
    template <typename Predicate>
    void wait(std::unique_lock<ThreadLock>& hold, Predicate done) {
        while (!done()) SleepConditionVariableSRW(&m_condition, &hold.mutex()->m_lock, INFINITE, 0);
    }
    void notify_all() { WakeAllConditionVariable(&m_condition); }

private:
    CONDITION_VARIABLE m_condition = CONDITION_VARIABLE_INIT;
};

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
    // Queues count bytes of the caller's data, which must stay as it is until the next put, write or
    // close returns; false when an earlier write failed.
    bool write(const uint8_t* data, size_t count);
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

    ThreadLock m_lock;
    ThreadCondition m_changed;
    const uint8_t* m_queued = nullptr;
    size_t m_queuedCount = 0;
    bool m_failed = false;
    bool m_stop = false;
    unsigned long m_writeError = 0;
    std::thread m_worker;
};

// Converts a file piece by piece on a few worker threads while this thread reads the next pieces and
// the output's thread writes the finished ones, in order. Each piece is read to the full input capacity
// (less only at the end of the input); cut() then says how many of its bytes the piece converts, and the
// rest begins the next piece. The conversions run in any order and at once, so convert() must depend on
// nothing but its piece.
class PiecePipeline {
public:
    // Converts count bytes into out (outCapacity bytes), setting outCount; 0 or the error to report.
    // last: the input ends with this piece.
    using Convert = std::function<uint32_t(const uint8_t* in, size_t count, bool last, uint8_t* out, size_t& outCount)>;
    // How many of the count bytes of a piece it converts; may set last to end the input after it, set
    // error to refuse the input (then the pipeline stops), and rearrange the bytes after the cut.
    using Cut = std::function<size_t(uint8_t* in, size_t count, bool& last, uint32_t& error)>;
    // A failure of reading or writing, told apart from conversion results; the stream's error() says it.
    static constexpr uint32_t kIoFailed = 0xFFFFFFFFu;

    PiecePipeline(size_t inCapacity, size_t outCapacity, Convert convert, Cut cut);
    ~PiecePipeline();
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    // 0 when everything was converted and written (the output closed), the first failing piece's or
    // cut's error, or kIoFailed.
    uint32_t run(InputStream& in, OutputStream& out);

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> in, out;
        size_t count = 0, outCount = 0;
        bool last = false, converted = false;
        uint32_t result = 0;
    };
    void work();

    size_t m_inCapacity, m_outCapacity;
    Convert m_convert;
    Cut m_cut;
    std::vector<Slot> m_slots;
    ThreadLock m_lock;
    ThreadCondition m_changed;
    std::deque<Slot*> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

// The system's text for a Windows error code, without its final period.
std::wstring systemErrorText(unsigned long code);
