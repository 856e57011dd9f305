#include "sample_service.h"

#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace sample {

namespace {

struct Options {
    std::wstring serviceName, log;
    bool initFails = false;
    uint32_t initExitCode = 0;
    uint32_t initDelayMs = 0;
    uint32_t stopDelayMs = 0;
    bool refuseStop = false;
};

bool startsWith(const std::wstring& s, const wchar_t* prefix, std::wstring* rest) {
    size_t n = wcslen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    *rest = s.substr(n);
    return true;
}

Options readOptions() {
    Options o;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return o;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i], rest;
        if (startsWith(a, L"--log=", &rest)) {
            o.log = rest;
        } else if (a == L"--init-fails") {
            o.initFails = true;
        } else if (startsWith(a, L"--init-fails=", &rest)) {
            o.initFails = true;
            o.initExitCode = static_cast<uint32_t>(wcstoul(rest.c_str(), nullptr, 0));
        } else if (startsWith(a, L"--init-delay=", &rest)) {
            o.initDelayMs = static_cast<uint32_t>(wcstoul(rest.c_str(), nullptr, 0));
        } else if (startsWith(a, L"--stop-delay=", &rest)) {
            o.stopDelayMs = static_cast<uint32_t>(wcstoul(rest.c_str(), nullptr, 0));
        } else if (a == L"--refuse-stop") {
            o.refuseStop = true;
        } else if (o.serviceName.empty() && a.compare(0, 2, L"--") != 0) {
            o.serviceName = a.substr(0, a.find(L'='));
        }
    }
    LocalFree(argv);
    return o;
}

const Options& options() {
    static const Options o = readOptions();
    return o;
}

void log(const wchar_t* who, const std::wstring& what) {
    const std::wstring& file = options().log;
    if (file.empty()) return;
    std::wstring line = std::wstring(who) + L" " + what + L"\n";
    std::string bytes;
    for (wchar_t c : line) bytes.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

bool init(const wchar_t* who) {
    log(who, L"init");
    const Options& o = options();
    if (o.initDelayMs) Sleep(o.initDelayMs);
    if (!o.initFails) return true;
    if (o.initExitCode) log(who, svcServiceSetExitCode(o.serviceName.c_str(), o.initExitCode) ? L"exit code set" : L"exit code not set");
    return false;
}

void run(const wchar_t* who) { log(who, L"run"); }

bool stop(const wchar_t* who) {
    log(who, L"stop");
    if (options().refuseStop) return false;
    if (options().stopDelayMs) Sleep(options().stopDelayMs);
    return true;
}

bool shutdown(const wchar_t* who) {
    log(who, L"shutdown");
    if (options().stopDelayMs) Sleep(options().stopDelayMs);
    return true;
}

void custom(const wchar_t* who, uint32_t control) { log(who, L"custom " + std::to_wstring(control)); }

void deviceEvent(const wchar_t* who, void* data) { log(who, data ? L"device arrival" : L"device removal"); }

}  // namespace sample
