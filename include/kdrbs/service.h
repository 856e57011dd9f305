/* kdrCmnBS Windows service wrapper.
 *
 * A host program hands a table of services to svcServiceStart, which connects them to the service
 * control manager: it reports their states and delivers stop, shutdown, custom (128 to 255) and volume
 * arrival and removal controls to six entry points. These are functions of the host, or exports of a
 * service module in the program folder found by their fixed names (KDR_SERVICE_EXPORT_*). The other
 * svc functions are the control side: install, uninstall, query, start and stop a service. */
#ifndef KDRBS_SERVICE_H
#define KDRBS_SERVICE_H
#include "../kdr_common.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The six entry points. Init and Run are called on the service's main thread, the others on the
 * control-handler thread, possibly while Run runs. */
typedef bool(KDR_CALL* ServiceInitFn)(void);          /* true when the service is ready to run */
typedef void(KDR_CALL* ServiceRunFn)(void);           /* the service then waits until it agrees to stop */
typedef bool(KDR_CALL* ServiceStopFn)(void);          /* true when the service stops */
typedef bool(KDR_CALL* ServiceShutdownFn)(void);      /* as ServiceStop, for the system shutdown */
typedef void(KDR_CALL* ServiceCustomFn)(uint32_t);    /* a user-defined control, 128 to 255 */
typedef void(KDR_CALL* ServiceDeviceEventFn)(void*);  /* volume arrival: the event data; removal: null */

/* The names a service module exports its entry points under. */
#define KDR_SERVICE_EXPORT_INIT        "ServiceInit"
#define KDR_SERVICE_EXPORT_RUN         "ServiceRun"
#define KDR_SERVICE_EXPORT_STOP        "ServiceStop"
#define KDR_SERVICE_EXPORT_SHUTDOWN    "ServiceShutdown"
#define KDR_SERVICE_EXPORT_CUSTOM      "ServiceCustom"
#define KDR_SERVICE_EXPORT_DEVICEEVENT "ServiceDeviceEvent"

/* Longest service name the wrapper and the control side accept (the service manager's limit). */
#define KDR_SERVICE_NAME_MAX 256

/* One service of the host's table. module: file name of a service module in the program folder, or
 * null/empty when the six functions below implement the service (they are used only then). */
typedef struct ServiceTableEntry {
    const wchar_t* name;
    const wchar_t* module;
    ServiceInitFn init;
    ServiceRunFn run;
    ServiceStopFn stop;
    ServiceShutdownFn shutdown;
    ServiceCustomFn custom;
    ServiceDeviceEventFn deviceEvent;
} ServiceTableEntry;

/* Runs the service dispatcher until every service of the table has stopped. 0; 8 without memory; 87
 * for a null table, no entries, or an entry whose name is empty or longer than KDR_SERVICE_NAME_MAX;
 * else the dispatcher's error (1063 when the program was not started by the service manager).
 * A service's exit code: the module's load error when it cannot be loaded, 127 when an entry point is
 * missing, 1066 with service-specific code 1 when ServiceInit fails without an exit code set through
 * svcServiceSetExitCode, else what svcServiceSetExitCode set (0 by default). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceStart(const ServiceTableEntry* entries, uint32_t count);
/* Sets the exit code the running service (found by name, case-insensitive, in the table of
 * svcServiceStart) reports when it stops. Non-null when the service was found. */
KDR_EXTERN_C KDRBS_API void* KDR_CALL svcServiceSetExitCode(const wchar_t* name, uint32_t exitCode);

/* Control side. Names must be non-empty and at most KDR_SERVICE_NAME_MAX characters: 87 for a null or
 * empty one, 123 for a longer one (the Boolean queries answer false). Errors of the service manager are
 * returned unchanged. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL svcIsServiceInstalled(const wchar_t* name);
/* True when the service reports running (4); a start-pending service is not running. */
KDR_EXTERN_C KDRBS_API bool KDR_CALL svcIsServiceRunning(const wchar_t* name);
/* svcServiceInstallEx with the local system account and automatic start (2). */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceInstall(const wchar_t* name, const wchar_t* binaryPath,
                                                           const wchar_t* dependency, const wchar_t* description);
/* Creates an own-process service (interactive when no account is given) under the name, also its display
 * name, with at most one dependency. An installed service is kept and only gets the new description
 * (a non-empty one is written to its registry key). 0, or the error. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceInstallEx(const wchar_t* name, const wchar_t* binaryPath,
                                                             const wchar_t* dependency, const wchar_t* description,
                                                             const wchar_t* account, const wchar_t* password,
                                                             uint32_t startType);
/* 0 when the service is not installed or was deleted; else the error of opening or deleting it. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceUninstall(const wchar_t* name);
/* Copies the service's binary path with its NUL into buffer (capacity characters). 0 (buffer untouched
 * when the service is not installed); 122 when the configuration or the path does not fit; 87 for a
 * null buffer or zero capacity; else the error. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceGetBinaryName(const wchar_t* name, wchar_t* buffer,
                                                                 uint32_t capacity);
/* Sends the stop control; once accepted, waits while the service is stop pending (polling every
 * 125 ms, at most 180 s). 0 once the control was accepted, whatever the final state; else the error. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceStop2(const wchar_t* name);
/* Starts the service without arguments. 0, or the error of opening or starting it. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL svcServiceRun(const wchar_t* name);

#endif
