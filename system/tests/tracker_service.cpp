// Installs, starts, stops and removes the stand-in tracker driver (kdrtracker.sys beside the tests).
#include "system/tests/tracker_service.h"

#include <gtest/gtest.h>

#include "frame/win.h"
#include "system/usn_tracker.h"
#include "testing/kdr_test.h"

namespace kdrtest {

namespace {

std::wstring g_reason;

struct ServiceHandle {
    SC_HANDLE h = nullptr;
    ~ServiceHandle() {
        if (h) CloseServiceHandle(h);
    }
};

bool waitFor(SC_HANDLE service, DWORD state) {
    for (int i = 0; i < 400; ++i) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == state) return true;
        Sleep(25);
    }
    return false;
}

// A prefix fresh from "wineboot -i" keeps its service database locked for up to half a minute (1055)
// and its first device host may not answer in time (1053): both are tried again.
bool startService(SC_HANDLE service) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        if (StartServiceW(service, 0, nullptr)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) return true;
        if (error != ERROR_SERVICE_DATABASE_LOCKED && error != ERROR_SERVICE_REQUEST_TIMEOUT) return false;
        Sleep(50);
    }
    return false;
}

class StopAtExit : public ::testing::Environment {
public:
    void TearDown() override {
        if (TrackerService* t = TrackerService::shared()) t->stop();
    }
};

TrackerService* g_service = nullptr;
bool g_tried = false;
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new StopAtExit);

}  // namespace

const std::wstring& TrackerService::reason() { return g_reason; }

TrackerService* TrackerService::shared() {
    if (!g_tried) {
        g_tried = true;
        auto* t = new TrackerService;
        if (t->start()) {
            g_service = t;
            kdr::sys::setDefaultTrackerDevice(t->device());
        } else {
            delete t;
        }
    }
    return g_service && g_service->m_running ? g_service : nullptr;
}

bool TrackerService::start() {
    const std::wstring run = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    m_service = L"kdrtrk_" + run;
    m_device = L"kdrtrk_dev_" + run;
    const std::wstring image = besideSelf(L"kdrtracker.sys");
    ServiceHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    if (!scm.h) {
        g_reason = L"OpenSCManager " + std::to_wstring(GetLastError());
        return false;
    }
    ServiceHandle service{CreateServiceW(scm.h, m_service.c_str(), m_service.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                         image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (!service.h) {
        g_reason = L"CreateService " + std::to_wstring(GetLastError());
        return false;
    }
    const std::wstring key = L"System\\CurrentControlSet\\Services\\" + m_service;
    const LSTATUS set = RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DeviceName", REG_SZ, m_device.c_str(),
                                        static_cast<DWORD>((m_device.size() + 1) * sizeof(wchar_t)));
    if (set != ERROR_SUCCESS || !startService(service.h) || !waitFor(service.h, SERVICE_RUNNING)) {
        g_reason = L"start " + std::to_wstring(set ? set : GetLastError());
        DeleteService(service.h);
        return false;
    }
    m_running = true;
    return true;
}

void TrackerService::stop() {
    if (!m_running) return;
    m_running = false;
    kdr::sys::setDefaultTrackerDevice(L"");
    ServiceHandle scm{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    if (!scm.h) return;
    ServiceHandle service{OpenServiceW(scm.h, m_service.c_str(), SERVICE_ALL_ACCESS)};
    if (!service.h) return;
    SERVICE_STATUS status{};
    if (ControlService(service.h, SERVICE_CONTROL_STOP, &status)) waitFor(service.h, SERVICE_STOPPED);
    DeleteService(service.h);
}

}  // namespace kdrtest
