// The wrapper's record of one service of the table, and its control handler, open to tests.
#pragma once

#include "frame/owner.h"
#include "frame/win.h"
#include "kdrbs/service.h"

#include <stdint.h>

namespace kdr::svc {

constexpr size_t kRecordNameChars = 260;

struct ServiceRecord {
    wchar_t name[kRecordNameChars + 1];
    wchar_t module[kRecordNameChars + 1];
    ServiceInitFn init;
    ServiceRunFn run;
    ServiceStopFn stop;
    ServiceShutdownFn shutdown;
    ServiceCustomFn custom;
    ServiceDeviceEventFn deviceEvent;
    SERVICE_STATUS_HANDLE statusHandle;
    SERVICE_STATUS status;
    HDEVNOTIFY deviceNotify;  // handed between two threads by an atomic exchange (see unregisterVolumes)
    kdr::own::UniqueHandle stopEvent;
    kdr::own::UniqueHandle thread;
    CRITICAL_SECTION statusLock;  // status reports come from the main and the handler thread
};

// Sets up the lock of a value-initialized record; done once per record, undone by releaseRecord.
void prepareRecord(ServiceRecord* record);
void releaseRecord(ServiceRecord* record);

// The handler registered with RegisterServiceCtrlHandlerExW, the record as its context.
DWORD WINAPI controlHandler(DWORD control, DWORD eventType, void* eventData, void* context);

}  // namespace kdr::svc
