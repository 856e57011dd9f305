// Owners of service-manager handles and the name rule shared by the wrapper and the control side.
#pragma once

#include "frame/owner.h"
#include "frame/win.h"
#include "kdrbs/service.h"

#include <wchar.h>

namespace kdr::svc {

struct ServiceHandleTraits {
    using Value = SC_HANDLE;
    static Value empty() { return nullptr; }
    static void close(Value h) { CloseServiceHandle(h); }
};
using ScHandle = own::Unique<ServiceHandleTraits>;

// 0 for a name the service manager can hold, 87 for a null or empty one, 123 for a longer one.
inline uint32_t checkName(const wchar_t* name) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    return wcsnlen(name, KDR_SERVICE_NAME_MAX + 1) > KDR_SERVICE_NAME_MAX ? ERROR_INVALID_NAME : 0;
}

}  // namespace kdr::svc
