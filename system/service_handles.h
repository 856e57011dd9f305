// Owners of service-manager handles and the name rule shared by the wrapper and the control side.
#pragma once

#include "frame/win.h"
#include "kdrbs/service.h"

#include <wchar.h>

namespace kdr::svc {

class ScHandle {
public:
    ScHandle() = default;
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_) {
            DWORD e = GetLastError();
            CloseServiceHandle(h_);
            SetLastError(e);
        }
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    explicit operator bool() const { return h_ != nullptr; }
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_ = nullptr;
};

// 0 for a name the service manager can hold, 87 for a null or empty one, 123 for a longer one.
inline uint32_t checkName(const wchar_t* name) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    return wcsnlen(name, KDR_SERVICE_NAME_MAX + 1) > KDR_SERVICE_NAME_MAX ? ERROR_INVALID_NAME : 0;
}

}  // namespace kdr::svc
