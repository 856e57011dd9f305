// A sample service module: the six entry points under their fixed names, with the sample behaviour.
#include "sample_service.h"

#define SAMPLE_EXPORT extern "C" __declspec(dllexport)

SAMPLE_EXPORT bool KDR_CALL ServiceInit(void) { return sample::init(L"module"); }
SAMPLE_EXPORT void KDR_CALL ServiceRun(void) { sample::run(L"module"); }
SAMPLE_EXPORT bool KDR_CALL ServiceStop(void) { return sample::stop(L"module"); }
SAMPLE_EXPORT bool KDR_CALL ServiceShutdown(void) { return sample::shutdown(L"module"); }
SAMPLE_EXPORT void KDR_CALL ServiceCustom(uint32_t control) { sample::custom(L"module", control); }
#ifndef KDR_SAMPLE_WITHOUT_DEVICE_EVENT
SAMPLE_EXPORT void KDR_CALL ServiceDeviceEvent(void* data) { sample::deviceEvent(L"module", data); }
#endif
