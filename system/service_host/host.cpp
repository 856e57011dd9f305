// kdrsvchost: hosts services for the service control manager.
//
//   kdrsvchost NAME[=MODULE]... [--sample options]
//
// Each NAME becomes one entry of the service table: with =MODULE the service is the service module of
// that file name in the program folder, without it the host's own six functions implement it. Options
// (arguments starting with "--") are left to the services (see sample_service.h).
#include "sample_service.h"

#include "kdrCmnBS.h"

#include <stdio.h>

#include <string>
#include <vector>

namespace {

bool KDR_CALL hostInit(void) { return sample::init(L"host"); }
void KDR_CALL hostRun(void) { sample::run(L"host"); }
bool KDR_CALL hostStop(void) { return sample::stop(L"host"); }
bool KDR_CALL hostShutdown(void) { return sample::shutdown(L"host"); }
void KDR_CALL hostCustom(uint32_t control) { sample::custom(L"host", control); }
void KDR_CALL hostDeviceEvent(void* data) { sample::deviceEvent(L"host", data); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> names, modules;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a.compare(0, 2, L"--") == 0) continue;
        size_t eq = a.find(L'=');
        names.push_back(a.substr(0, eq));
        modules.push_back(eq == std::wstring::npos ? std::wstring() : a.substr(eq + 1));
    }
    if (names.empty()) {
        fwprintf(stderr, L"usage: kdrsvchost NAME[=MODULE]... [--options]\n");
        return 2;
    }
    std::vector<ServiceTableEntry> table;
    for (size_t i = 0; i < names.size(); ++i) {
        ServiceTableEntry e{names[i].c_str(), modules[i].c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        if (modules[i].empty()) {
            e = {names[i].c_str(), nullptr, hostInit, hostRun, hostStop, hostShutdown, hostCustom, hostDeviceEvent};
        }
        table.push_back(e);
    }
    uint32_t rc = svcServiceStart(table.data(), static_cast<uint32_t>(table.size()));
    if (rc) fwprintf(stderr, L"kdrsvchost: the service dispatcher ended with %u\n", rc);
    return static_cast<int>(rc);
}
