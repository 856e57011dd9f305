// Move-only owners of system resources: one template, a traits class per kind of resource giving its
// empty value and its release. Releasing keeps the thread's last error, so an owner that goes out of
// scope between a failed call and the GetLastError() that reads its reason does not change the reason.
#pragma once

#include "frame/win.h"

namespace kdr::own {

template <class Traits>
class Unique {
public:
    using Value = typename Traits::Value;

    Unique() = default;
    explicit Unique(Value v) : m_value(v) {}
    ~Unique() { release(); }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : m_value(other.take()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(other.take());
        return *this;
    }

    Value get() const { return m_value; }
    explicit operator bool() const { return m_value != Traits::empty(); }
    // Where a system call stores a new resource: what the owner held is released first.
    Value* put() {
        release();
        return &m_value;
    }
    // Gives the resource up without releasing it.
    Value take() {
        Value v = m_value;
        m_value = Traits::empty();
        return v;
    }
    void reset(Value v = Traits::empty()) {
        release();
        m_value = v;
    }

private:
    void release() {
        if (m_value == Traits::empty()) return;
        const DWORD lastError = GetLastError();
        Traits::close(m_value);
        SetLastError(lastError);
        m_value = Traits::empty();
    }

    Value m_value = Traits::empty();
};

// A kernel object whose "none" is null: tokens, events, mutexes, mappings, processes, threads.
struct HandleTraits {
    using Value = HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value h) { CloseHandle(h); }
};
// A file or device handle, whose "none" is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using Value = HANDLE;
    static Value empty() { return INVALID_HANDLE_VALUE; }
    static void close(Value h) { CloseHandle(h); }
};
struct FindHandleTraits {
    using Value = HANDLE;
    static Value empty() { return INVALID_HANDLE_VALUE; }
    static void close(Value h) { FindClose(h); }
};
struct RegKeyTraits {
    using Value = HKEY;
    static Value empty() { return nullptr; }
    static void close(Value k) { RegCloseKey(k); }
};
struct ModuleTraits {
    using Value = HMODULE;
    static Value empty() { return nullptr; }
    static void close(Value m) { FreeLibrary(m); }
};
struct SidTraits {
    using Value = PSID;
    static Value empty() { return nullptr; }
    static void close(Value s) { FreeSid(s); }
};
struct LocalMemoryTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value p) { LocalFree(p); }
};
struct ViewTraits {
    using Value = void*;
    static Value empty() { return nullptr; }
    static void close(Value v) { UnmapViewOfFile(v); }
};

using UniqueHandle = Unique<HandleTraits>;
using UniqueFileHandle = Unique<FileHandleTraits>;
using UniqueFindHandle = Unique<FindHandleTraits>;
using UniqueRegKey = Unique<RegKeyTraits>;
using UniqueModule = Unique<ModuleTraits>;
using UniqueView = Unique<ViewTraits>;
using UniqueSid = Unique<SidTraits>;
using UniqueLocalMemory = Unique<LocalMemoryTraits>;

}  // namespace kdr::own
