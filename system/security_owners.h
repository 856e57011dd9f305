// Move-only owners of the Windows objects that the secure storage, security, console and dump code
// holds: kernel handles, registry keys, identifiers, local memory and kdrCmnOS file objects. Closing keeps the thread's last
// error, so that a failure read after the cleanup is still the failure's own.
#pragma once

#include "frame/win.h"
#include "kdrCmnOS.h"

#include <utility>

namespace kdr::sys {

template <class T, T Empty, void (*Close)(T)>
class Owner {
public:
    Owner() = default;
    explicit Owner(T value) : value_(value) {}
    ~Owner() { reset(); }
    Owner(Owner&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, Empty);
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    T get() const { return value_; }
    T* put() {
        reset();
        return &value_;
    }
    explicit operator bool() const { return value_ != Empty; }
    void reset() {
        if (value_ != Empty) {
            DWORD error = GetLastError();
            Close(std::exchange(value_, Empty));
            SetLastError(error);
        }
    }

private:
    T value_ = Empty;
};

inline void closeHandle(HANDLE h) { CloseHandle(h); }
inline void closeKey(HKEY k) { RegCloseKey(k); }
inline void freeSid(PSID s) { FreeSid(s); }
inline void freeLocal(void* p) { LocalFree(p); }

using HandleOwner = Owner<HANDLE, nullptr, closeHandle>;
using KeyOwner = Owner<HKEY, nullptr, closeKey>;
using SidOwner = Owner<PSID, nullptr, freeSid>;
using LocalOwner = Owner<void*, nullptr, freeLocal>;

// A kdrCmnOS file object (closed with dep_fsCloseFile, which closes its handle).
inline void closeFileObject(void* f) { dep_fsCloseFile(f); }
using FileObjectOwner = Owner<void*, nullptr, closeFileObject>;

// CreateFileW's empty value is INVALID_HANDLE_VALUE, not null.
inline HANDLE fileHandleOrNull(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

}  // namespace kdr::sys
