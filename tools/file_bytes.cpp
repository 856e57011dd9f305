#include "file_bytes.h"

#include <windows.h>

#include <string.h>

namespace {

std::wstring systemText(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND: return L"not found";
        case ERROR_PATH_NOT_FOUND: return L"its folder is not found";
        case ERROR_ACCESS_DENIED: return L"access denied";
        case ERROR_SHARING_VIOLATION: return L"in use by another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return L"the disk is full";
    }
    return systemErrorText(code);
}

// Whether two open files are one file on disk.
bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

std::wstring systemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L'.')) s.pop_back();
    return s;
}

std::wstring inputProblem(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return path + L": " + (e == ERROR_PATH_NOT_FOUND ? L"not found" : systemText(e));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path + L": is a folder";
    return {};
}

InputStream::InputStream(const std::wstring& path) : m_path(path) {
    m_error = inputProblem(path);
    if (!m_error.empty()) return;
    m_file.InitFile(path);
    if (unsigned long rc = m_file.InitFile(0, 0, true)) m_error = path + L": " + systemText(rc);
}

bool InputStream::fill(uint8_t* data, size_t count, size_t& got) {
    got = 0;
    while (got < count) {
        unsigned int asked = static_cast<unsigned int>(count - got < 0x40000000 ? count - got : 0x40000000), n = asked;
        m_file.read(data + got, n);
        got += n;
        if (n < asked) {
            // A short read is the end only where the file ends; nothing read short of it is a failure.
            if (m_file.tell() >= m_file.size()) return true;
            if (n == 0) {
                m_error = m_path + L": cannot be read (" +
                          systemText(m_file.error() ? m_file.error() : ERROR_READ_FAULT) + L")";
                return false;
            }
        }
    }
    return true;
}

OutputStream::OutputStream(const std::wstring& path, size_t capacity, CGenericFile* input)
    : m_path(path), m_capacity(capacity) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_error = path + L": is a folder";
        return;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && input) {
        // Creating the output empties it: it must not be the input under another name.
        HANDLE existing = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        if (existing != INVALID_HANDLE_VALUE) {
            bool same = sameFile(existing, static_cast<HANDLE>(input->GetAPIHandle()));
            CloseHandle(existing);
            if (same) {
                m_error = path + L": is the input file";
                return;
            }
        }
    }
    if (capacity) {
        m_buffers[0].reset(new uint8_t[capacity]);
        m_buffers[1].reset(new uint8_t[capacity]);
    }
    m_file.InitFile(path);
    // Replacing a file truncates it, and the file system then writes all that follows out when the
    // handle closes (tens of ms per 256 MiB, spent waiting in close); a file made new is not truncated.
    unsigned long rc = attributes == INVALID_FILE_ATTRIBUTES ? m_file.InitFile(1, -1, false) : ERROR_FILE_EXISTS;
    if (rc == ERROR_FILE_EXISTS) rc = m_file.InitFile(1, 1, false);
    if (rc) {
        m_error = path + L": cannot be created (" + systemText(rc) + L")";
        return;
    }
    m_created = true;
    m_worker = std::thread([this] { run(); });
}

OutputStream::~OutputStream() {
    if (m_worker.joinable()) {
        {
            std::lock_guard<ThreadLock> hold(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    if (m_created && !m_closed) m_file.DeleteFileW(false, false);
}

void OutputStream::run() {
    std::unique_lock<ThreadLock> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_queued || m_stop; });
        if (!m_queued) return;
        const uint8_t* data = m_queued;
        size_t count = m_queuedCount;
        hold.unlock();
        bool ok = true;
        unsigned long code = 0;
        while (ok && count) {
            unsigned int n = static_cast<unsigned int>(count < 0x40000000 ? count : 0x40000000);
            try {
                ok = m_file.writein(data, n);
                if (!ok) code = m_file.error() ? m_file.error() : ERROR_WRITE_FAULT;
            } catch (...) {  // nothing may leave the thread: it would end the process
                ok = false;
                code = ERROR_NOT_ENOUGH_MEMORY;
            }
            data += n;
            count -= n;
        }
        hold.lock();
        if (!ok) {
            m_failed = true;
            m_writeError = code;
        }
        m_queued = nullptr;
        m_changed.notify_all();
    }
}

bool OutputStream::wait() {
    std::unique_lock<ThreadLock> hold(m_lock);
    m_changed.wait(hold, [this] { return !m_queued; });
    if (m_failed && m_error.empty()) m_error = m_path + L": cannot be written (" + systemText(m_writeError) + L")";
    return !m_failed;
}

bool OutputStream::put(size_t count) {
    if (!write(buffer(), count)) return false;
    if (count) m_filling ^= 1;
    return true;
}

bool OutputStream::write(const uint8_t* data, size_t count) {
    if (!m_created || !wait()) return false;
    if (count) {
        {
            std::lock_guard<ThreadLock> hold(m_lock);
            m_queued = data;
            m_queuedCount = count;
        }
        m_changed.notify_all();
    }
    return true;
}

bool OutputStream::close() {
    if (!m_created || !wait()) return false;
    m_file.CloseFile();
    if (m_file.error()) {
        m_error = m_path + L": cannot be written (" + systemText(m_file.error()) + L")";
        return false;
    }
    m_closed = true;
    return true;
}

namespace {

// One worker beside the reading and the writing thread: under Wine, measured with 1 to 6, every
// further worker made b64 slower (the conversion outruns reading and writing already), not faster.
unsigned workerCount() { return 1; }

}  // namespace

PiecePipeline::PiecePipeline(size_t inCapacity, size_t outCapacity, Convert convert, Cut cut)
    : m_inCapacity(inCapacity), m_outCapacity(outCapacity), m_convert(std::move(convert)), m_cut(std::move(cut)) {
    const unsigned workers = workerCount();
    // One piece being read, one being written, one waiting for the writer, and one per worker.
    m_slots.resize(workers + 3);
    for (Slot& s : m_slots) {
        s.in.reset(new uint8_t[inCapacity + 1]);
        s.out.reset(new uint8_t[outCapacity]);
    }
    for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
}

PiecePipeline::~PiecePipeline() {
    {
        std::lock_guard<ThreadLock> hold(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_workers) t.join();
}

void PiecePipeline::work() {
    std::unique_lock<ThreadLock> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) return;
        Slot* s = m_queue.front();
        m_queue.pop_front();
        hold.unlock();
        uint32_t result;
        size_t outCount = 0;
        try {
            result = m_convert(s->in.get(), s->count, s->last, s->out.get(), outCount);
        } catch (...) {  // nothing may leave the thread: it would end the process
            result = ERROR_NOT_ENOUGH_MEMORY;
        }
        hold.lock();
        s->result = result;
        s->outCount = outCount;
        s->converted = true;
        m_changed.notify_all();
    }
}

uint32_t PiecePipeline::run(InputStream& in, OutputStream& out) {
    if (!out.error().empty()) return kIoFailed;
    const size_t k = m_slots.size();
    uint64_t read = 0, written = 0, free = 0;  // pieces read, handed to the writer, whose slot is free again
    bool inputDone = false;
    const uint8_t* carry = nullptr;
    size_t carried = 0;
    for (;;) {
        while (!inputDone && read - free < k) {
            Slot& s = m_slots[read % k];
            if (carried) memmove(s.in.get(), carry, carried);
            size_t got = 0;
            if (!in.fill(s.in.get() + carried, m_inCapacity - carried, got)) return kIoFailed;
            size_t count = carried + got;
            bool last = got < m_inCapacity - carried;
            uint32_t refused = 0;
            size_t cut = m_cut(s.in.get(), count, last, refused);
            if (refused) return refused;
            carry = s.in.get() + cut;
            carried = last ? 0 : count - cut;
            std::lock_guard<ThreadLock> hold(m_lock);
            s.count = cut;
            s.last = last;
            s.converted = false;
            m_queue.push_back(&s);
            m_changed.notify_all();
            ++read;
            inputDone = last;
        }
        if (written == read) break;
        Slot& s = m_slots[written % k];
        {
            std::unique_lock<ThreadLock> hold(m_lock);
            m_changed.wait(hold, [&s] { return s.converted; });
        }
        if (s.result) return s.result;
        if (!out.write(s.out.get(), s.outCount)) return kIoFailed;
        // The writer has finished the piece before this one: its slot may be filled again.
        free = written++;
    }
    return out.close() ? 0 : kIoFailed;
}
