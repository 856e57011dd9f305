// The service side of the wrapper: the dispatcher, one main routine per service and the control
// handler. Each service's six entry points come from the host's table or from a service module in the
// program folder; the main thread stays in the service until it agreed to stop.
#include "kdrbs/service.h"

#include "frame/win.h"
#include "kdrbs/config.h"
#include "kdrbs/frame.h"
#include "config/init_state.h"
#include "system/service_handles.h"
#include "system/service_record.h"

#include <dbt.h>
#include <stdio.h>

#include <new>

namespace kdr::svc {

namespace {

constexpr DWORD kStartWaitHintMs = 180000;
constexpr DWORD kThreadEndWaitMs = 10000;
constexpr DWORD kAllThreadAccess = 0x1F03FF;
constexpr DWORD kAcceptStopShutdown = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
constexpr DWORD kCallNotImplemented = ERROR_CALL_NOT_IMPLEMENTED;  // 120
constexpr DWORD kInitFailedSpecificCode = 1;
// {53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}: volumes.
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The table of the running svcServiceStart: written before the dispatcher starts, read afterwards.
ServiceRecord* g_records = nullptr;
uint32_t g_count = 0;

void report(ServiceRecord* r, DWORD state) {
    EnterCriticalSection(&r->statusLock);
    r->status.dwCurrentState = state;
    SetServiceStatus(r->statusHandle, &r->status);
    LeaveCriticalSection(&r->statusLock);
}

void reportCurrent(ServiceRecord* r) {
    EnterCriticalSection(&r->statusLock);
    SetServiceStatus(r->statusHandle, &r->status);
    LeaveCriticalSection(&r->statusLock);
}

ServiceRecord* findRecord(const wchar_t* name) {
    if (!name) return nullptr;
    for (uint32_t i = 0; i < g_count; ++i)
        if (_wcsicmp(g_records[i].name, name) == 0) return &g_records[i];
    return nullptr;
}

void copyTruncated(wchar_t* to, const wchar_t* from) {
    size_t n = from ? wcsnlen(from, kRecordNameChars) : 0;
    wmemcpy(to, from ? from : L"", n);
    to[n] = 0;
}

bool hasAllEntries(const ServiceRecord* r) {
    return r->init && r->run && r->stop && r->shutdown && r->custom && r->deviceEvent;
}

template <class Fn>
Fn entryOf(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loads the record's module from the program folder and resolves its six entry points; the exit code
// when that fails (the load's error), else 0.
DWORD loadModule(ServiceRecord* r) {
    // A module is a file of the program folder; a path in its name would load it from elsewhere.
    if (wcspbrk(r->module, L"\\/:")) return ERROR_INVALID_NAME;
    wchar_t path[kRecordNameChars + 1];
    int n = _snwprintf(path, kRecordNameChars, L"%s\\%s", fsGetKodraProgramPath(), r->module);
    if (n < 0 || n >= static_cast<int>(kRecordNameChars)) return ERROR_FILENAME_EXCED_RANGE;
    path[n] = 0;
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        DWORD e = GetLastError();
        return e ? e : ERROR_MOD_NOT_FOUND;
    }
    r->init = entryOf<ServiceInitFn>(module, KDR_SERVICE_EXPORT_INIT);
    r->run = entryOf<ServiceRunFn>(module, KDR_SERVICE_EXPORT_RUN);
    r->stop = entryOf<ServiceStopFn>(module, KDR_SERVICE_EXPORT_STOP);
    r->shutdown = entryOf<ServiceShutdownFn>(module, KDR_SERVICE_EXPORT_SHUTDOWN);
    r->custom = entryOf<ServiceCustomFn>(module, KDR_SERVICE_EXPORT_CUSTOM);
    r->deviceEvent = entryOf<ServiceDeviceEventFn>(module, KDR_SERVICE_EXPORT_DEVICEEVENT);
    return 0;
}

void forgetModuleEntries(ServiceRecord* r) {
    r->init = nullptr;
    r->run = nullptr;
    r->stop = nullptr;
    r->shutdown = nullptr;
    r->custom = nullptr;
    r->deviceEvent = nullptr;
}

HDEVNOTIFY registerVolumeNotification(SERVICE_STATUS_HANDLE handle) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);  // 32 bytes: the header with the class
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kVolumeInterface;
    return RegisterDeviceNotificationW(handle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
}

// Called by the handler on stop and by the main thread at the end; whoever comes first unregisters.
void unregisterVolumes(ServiceRecord* r) {
    if (HDEVNOTIFY n = static_cast<HDEVNOTIFY>(InterlockedExchangePointer(&r->deviceNotify, nullptr)))
        UnregisterDeviceNotification(n);
}

void setExitCode(ServiceRecord* r, DWORD code, DWORD specific = 0) {
    EnterCriticalSection(&r->statusLock);
    r->status.dwWin32ExitCode = code;
    r->status.dwServiceSpecificExitCode = specific;
    LeaveCriticalSection(&r->statusLock);
}

// Runs the service from start pending to stopped on the main thread.
void runService(ServiceRecord* r) {
    r->status.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    r->status.dwControlsAccepted = 0;
    r->status.dwWin32ExitCode = 0;
    r->status.dwServiceSpecificExitCode = 0;
    r->status.dwCheckPoint = 0;
    r->status.dwWaitHint = kStartWaitHintMs;
    report(r, SERVICE_START_PENDING);

    const bool fromModule = r->module[0] != 0;
    DWORD loadError = fromModule ? loadModule(r) : 0;
    if (loadError) {
        setExitCode(r, loadError);
    } else if (!hasAllEntries(r)) {
        setExitCode(r, ERROR_PROC_NOT_FOUND);
    } else if (r->init()) {
        EnterCriticalSection(&r->statusLock);
        r->status.dwControlsAccepted = kAcceptStopShutdown;
        r->status.dwWaitHint = 0;
        LeaveCriticalSection(&r->statusLock);
        report(r, SERVICE_RUNNING);
        r->run();
        WaitForSingleObject(r->stopEvent.get(), INFINITE);
    } else if (r->status.dwWin32ExitCode == 0) {
        // A failed start is no success for the service manager unless the service named its own code.
        setExitCode(r, ERROR_SERVICE_SPECIFIC_ERROR, kInitFailedSpecificCode);
    }
    if (fromModule) forgetModuleEntries(r);
    unregisterVolumes(r);  // also for a service that never ran
    r->stopEvent.reset();
    EnterCriticalSection(&r->statusLock);
    r->status.dwControlsAccepted = 0;
    r->status.dwWaitHint = 0;
    LeaveCriticalSection(&r->statusLock);
    report(r, SERVICE_STOPPED);
}

void WINAPI serviceMain(DWORD argc, wchar_t** argv) {
    if (argc == 0 || !argv) return;
    ServiceRecord* r = findRecord(argv[0]);
    if (!r) return;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), r->thread.put(), kAllThreadAccess,
                    FALSE, 0);
    r->stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    r->statusHandle = RegisterServiceCtrlHandlerExW(r->name, controlHandler, r);
    r->deviceNotify = r->statusHandle ? registerVolumeNotification(r->statusHandle) : nullptr;
    if (!r->stopEvent || !r->statusHandle || !r->deviceNotify) {
        r->stopEvent.reset();
        return;
    }
    runService(r);
}

void stopOrShutdown(ServiceRecord* r, DWORD control) {
    unregisterVolumes(r);
    report(r, SERVICE_STOP_PENDING);
    ServiceStopFn agree = control == SERVICE_CONTROL_STOP ? r->stop : r->shutdown;
    if (agree && agree()) {
        SetEvent(r->stopEvent.get());
        return;
    }
    EnterCriticalSection(&r->statusLock);
    r->status.dwControlsAccepted &= ~SERVICE_ACCEPT_STOP;
    LeaveCriticalSection(&r->statusLock);
    report(r, SERVICE_RUNNING);
}

}  // namespace

void prepareRecord(ServiceRecord* record) { InitializeCriticalSection(&record->statusLock); }

void releaseRecord(ServiceRecord* record) {
    record->thread.reset();
    DeleteCriticalSection(&record->statusLock);
}

DWORD WINAPI controlHandler(DWORD control, DWORD eventType, void* eventData, void* context) {
    auto* r = static_cast<ServiceRecord*>(context);
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        stopOrShutdown(r, control);
        return 0;
    case SERVICE_CONTROL_INTERROGATE:
        reportCurrent(r);
        return 0;
    case SERVICE_CONTROL_DEVICEEVENT:
        if (r->deviceEvent) {
            if (eventType == DBT_DEVICEARRIVAL) r->deviceEvent(eventData);
            else if (eventType == DBT_DEVICEREMOVECOMPLETE) r->deviceEvent(nullptr);
        }
        return 0;
    default:
        if (control >= 128 && control <= 255) {
            if (r->custom) r->custom(control);
            reportCurrent(r);
            return 0;
        }
        reportCurrent(r);
        return kCallNotImplemented;
    }
}

}  // namespace kdr::svc

using namespace kdr::svc;


extern "C" uint32_t KDR_CALL svcServiceStart(const ServiceTableEntry* entries, uint32_t count) {
    if (!entries || count == 0) return ERROR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < count; ++i)
        if (checkName(entries[i].name) != 0) return ERROR_INVALID_PARAMETER;
    if (g_records) return ERROR_SERVICE_ALREADY_RUNNING;  // one dispatcher per process
    kdr::config::InitScope init;

    auto* records = new (std::nothrow) ServiceRecord[count]();  // zero-filled, the owners empty
    if (!records) return ERROR_NOT_ENOUGH_MEMORY;
    auto* table = new (std::nothrow) SERVICE_TABLE_ENTRYW[count + 1];
    if (!table) {
        delete[] records;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ServiceRecord* r = &records[i];
        prepareRecord(r);
        copyTruncated(r->name, entries[i].name);
        if (entries[i].module && entries[i].module[0]) {
            copyTruncated(r->module, entries[i].module);
        } else {
            r->init = entries[i].init;
            r->run = entries[i].run;
            r->stop = entries[i].stop;
            r->shutdown = entries[i].shutdown;
            r->custom = entries[i].custom;
            r->deviceEvent = entries[i].deviceEvent;
        }
        table[i].lpServiceName = r->name;
        table[i].lpServiceProc = serviceMain;
    }
    table[count] = {nullptr, nullptr};
    g_records = records;
    g_count = count;

    uint32_t rc = StartServiceCtrlDispatcherW(table) ? 0 : GetLastError();
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].thread) WaitForSingleObject(records[i].thread.get(), kThreadEndWaitMs);
        releaseRecord(&records[i]);
    }
    g_count = 0;
    g_records = nullptr;
    delete[] table;
    delete[] records;
    return rc;
}

extern "C" void* KDR_CALL svcServiceSetExitCode(const wchar_t* name, uint32_t exitCode) {
    ServiceRecord* r = findRecord(name);
    if (!r) return nullptr;
    setExitCode(r, exitCode);
    return r;
}
