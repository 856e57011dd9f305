// The control side of the service wrapper: install, uninstall, query, start and stop a service through
// the service control manager. Its errors are returned unchanged.
#include "kdrbs/service.h"

#include "frame/owner.h"
#include "frame/win.h"
#include "system/service_handles.h"

#include <string>

namespace {

using kdr::svc::checkName;
using kdr::svc::ScHandle;

constexpr DWORD kDependencyChars = 260;
constexpr DWORD kConfigBytes = 1024;
constexpr DWORD kStopPollMs = 125;
// A service may stay stop pending as long as it likes; the caller is not kept longer than this.
constexpr DWORD kStopWaitLimitMs = 180000;
const wchar_t kServicesKey[] = L"System\\CurrentControlSet\\Services\\";

uint32_t lastError() {
    DWORD e = GetLastError();
    return e ? e : ERROR_GEN_FAILURE;
}

ScHandle openManager(DWORD access) { return ScHandle(OpenSCManagerW(nullptr, nullptr, access)); }

bool installed(const wchar_t* name) {
    ScHandle scm = openManager(SC_MANAGER_CONNECT);
    if (!scm) return false;
    ScHandle service(OpenServiceW(scm.get(), name, SERVICE_QUERY_CONFIG));
    return static_cast<bool>(service);
}

void writeDescription(const wchar_t* name, const wchar_t* description) {
    std::wstring key = std::wstring(kServicesKey) + name;
    kdr::own::UniqueRegKey h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_WRITE, h.put()) != ERROR_SUCCESS) return;
    const DWORD bytes = static_cast<DWORD>((wcslen(description) + 1) * sizeof(wchar_t));
    RegSetValueExW(h.get(), L"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(description), bytes);
}

}  // namespace

extern "C" bool KDR_CALL svcIsServiceInstalled(const wchar_t* name) { return checkName(name) == 0 && installed(name); }

extern "C" bool KDR_CALL svcIsServiceRunning(const wchar_t* name) {
    if (checkName(name)) return false;
    ScHandle scm = openManager(SC_MANAGER_CONNECT);
    if (!scm) return false;
    ScHandle service(OpenServiceW(scm.get(), name, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    return service && QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

extern "C" uint32_t KDR_CALL svcServiceInstall(const wchar_t* name, const wchar_t* binaryPath,
                                               const wchar_t* dependency, const wchar_t* description) {
    return svcServiceInstallEx(name, binaryPath, dependency, description, nullptr, nullptr, SERVICE_AUTO_START);
}

extern "C" uint32_t KDR_CALL svcServiceInstallEx(const wchar_t* name, const wchar_t* binaryPath,
                                                 const wchar_t* dependency, const wchar_t* description,
                                                 const wchar_t* account, const wchar_t* password,
                                                 uint32_t startType) {
    if (uint32_t rc = checkName(name)) return rc;
    if (!installed(name)) {
        if (!binaryPath || !*binaryPath) return ERROR_INVALID_PARAMETER;
        ScHandle scm = openManager(SC_MANAGER_ALL_ACCESS);
        if (!scm) return lastError();
        // One name followed by the list's closing NUL; a longer name would not be a single entry.
        wchar_t dependencies[kDependencyChars + 1] = {};
        if (dependency && wcsnlen(dependency, kDependencyChars) >= kDependencyChars) return ERROR_INVALID_PARAMETER;
        if (dependency) wcscpy(dependencies, dependency);
        const DWORD type = account ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
        ScHandle service(CreateServiceW(scm.get(), name, name, SERVICE_ALL_ACCESS, type, startType,
                                        SERVICE_ERROR_NORMAL, binaryPath, nullptr, nullptr, dependencies, account,
                                        password));
        if (!service) return lastError();
    }
    if (description && *description) writeDescription(name, description);
    return 0;
}

extern "C" uint32_t KDR_CALL svcServiceUninstall(const wchar_t* name) {
    if (uint32_t rc = checkName(name)) return rc;
    if (!installed(name)) return 0;
    ScHandle scm = openManager(SC_MANAGER_ALL_ACCESS);
    if (!scm) return lastError();
    ScHandle service(OpenServiceW(scm.get(), name, DELETE));
    if (!service) return lastError();
    return DeleteService(service.get()) ? 0 : lastError();
}

extern "C" uint32_t KDR_CALL svcServiceGetBinaryName(const wchar_t* name, wchar_t* buffer, uint32_t capacity) {
    if (uint32_t rc = checkName(name)) return rc;
    if (!buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
    if (!installed(name)) return 0;
    ScHandle scm = openManager(SC_MANAGER_ALL_ACCESS);
    if (!scm) return lastError();
    ScHandle service(OpenServiceW(scm.get(), name, SERVICE_QUERY_CONFIG));
    if (!service) return lastError();
    alignas(8) BYTE block[kConfigBytes];
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block);
    if (!QueryServiceConfigW(service.get(), config, sizeof block, &needed)) return lastError();
    const wchar_t* path = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    const size_t length = wcslen(path);
    if (length >= capacity) return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(buffer, path, length + 1);
    return 0;
}

extern "C" uint32_t KDR_CALL svcServiceStop2(const wchar_t* name) {
    if (uint32_t rc = checkName(name)) return rc;
    ScHandle scm = openManager(SC_MANAGER_CONNECT);
    if (!scm) return lastError();
    ScHandle service(OpenServiceW(scm.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) return lastError();
    SERVICE_STATUS status{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();
    const DWORD begin = GetTickCount();
    while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOP_PENDING &&
           GetTickCount() - begin < kStopWaitLimitMs)
        Sleep(kStopPollMs);
    return 0;
}

extern "C" uint32_t KDR_CALL svcServiceRun(const wchar_t* name) {
    if (uint32_t rc = checkName(name)) return rc;
    ScHandle scm = openManager(SC_MANAGER_CONNECT);
    if (!scm) return lastError();
    ScHandle service(OpenServiceW(scm.get(), name, SERVICE_START));
    if (!service) return lastError();
    return StartServiceW(service.get(), 0, nullptr) ? 0 : lastError();
}
