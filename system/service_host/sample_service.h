// The behaviour of the sample service, shared by the host's own service and the sample modules.
//
// It is configured by options on the host's command line, after the service names:
//   --log=FILE          append one line per entry-point call ("<who> init", "<who> custom 200", ...)
//   --init-fails[=N]    ServiceInit fails; with N it first sets the exit code N (svcServiceSetExitCode)
//   --init-delay=MS     ServiceInit takes MS milliseconds (the service stays start pending meanwhile)
//   --stop-delay=MS     ServiceStop and ServiceShutdown take MS milliseconds before they agree
//   --refuse-stop       ServiceStop refuses (ServiceShutdown still agrees)
// The service's name is the host's first argument that is no option (up to its '=').
#pragma once

#include "kdrCmnBS.h"

namespace sample {

// who: "host" or "module", the first word of each log line.
bool init(const wchar_t* who);
void run(const wchar_t* who);
bool stop(const wchar_t* who);
bool shutdown(const wchar_t* who);
void custom(const wchar_t* who, uint32_t control);
void deviceEvent(const wchar_t* who, void* data);

}  // namespace sample
