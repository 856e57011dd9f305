// The service wrapper on the real service control manager of the test's Wine prefix: the sample
// module and the host's own functions from install to uninstall, custom controls, the failures that
// end a service stopped, refused and slow stops, kdrtool svc, the control handler in process, and bad
// input. Service names are unique per run and removed afterwards.
#include "kdrCmnBS.h"

#include "system/service_record.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <dbt.h>
#include <tlhelp32.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kStateWaitMs = 20000;

std::wstring uniqueName(const wchar_t* what) { return kdrtest::uniqueName(L"kdrtest-" + std::wstring(what) + L"-"); }

int servicesProcesses() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    int n = 0;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
        if (_wcsicmp(pe.szExeFile, L"services.exe") == 0) ++n;
    CloseHandle(snap);
    return n;
}

class Sc {
public:
    explicit Sc(SC_HANDLE h) : h_(h) {}
    ~Sc() {
        if (h_) CloseServiceHandle(h_);
    }
    Sc(const Sc&) = delete;
    Sc& operator=(const Sc&) = delete;
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

SERVICE_STATUS_PROCESS statusOf(const std::wstring& name) {
    SERVICE_STATUS_PROCESS s{};
    Sc scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(scm.get() ? OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    DWORD needed = 0;
    if (!service.get() || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                                                sizeof s, &needed))
        s.dwCurrentState = 0;
    return s;
}

// Polls the status until it reaches state (or the time runs out) and returns the last one seen.
SERVICE_STATUS_PROCESS waitForState(const std::wstring& name, DWORD state) {
    const DWORD begin = GetTickCount();
    SERVICE_STATUS_PROCESS s = statusOf(name);
    while (s.dwCurrentState != state && GetTickCount() - begin < kStateWaitMs) {
        Sleep(20);
        s = statusOf(name);
    }
    return s;
}

uint32_t sendControl(const std::wstring& name, DWORD control) {
    Sc scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Sc service(OpenServiceW(scm.get(), name.c_str(), SERVICE_USER_DEFINED_CONTROL | SERVICE_STOP));
    SERVICE_STATUS s{};
    return ControlService(service.get(), control, &s) ? 0 : GetLastError();
}

// A service of the test: installed on construction, stopped (killed when it refuses) and removed at the end.
class TestService {
public:
    // module: empty for the host's own functions, else the module's file name.
    TestService(const wchar_t* what, const std::wstring& module, const std::wstring& options = L"")
        : name_(uniqueName(what)), log_(kdrtest::scratchFolder(L"svc-" + name_) + L"\\events.log") {
        command_ = L"\"" + kdrtest::besideSelf(L"kdrsvchost.exe") + L"\" " + name_ +
                   (module.empty() ? L"" : L"=" + module) + L" --log=" + log_ + (options.empty() ? L"" : L" " + options);
        rc_ = svcServiceInstallEx(name_.c_str(), command_.c_str(), nullptr, L"kdr test service", nullptr, nullptr,
                                  SERVICE_DEMAND_START);
    }
    ~TestService() {
        if (statusOf(name_).dwCurrentState != SERVICE_STOPPED && statusOf(name_).dwCurrentState != 0) {
            svcServiceStop2(name_.c_str());
            SERVICE_STATUS_PROCESS s = statusOf(name_);
            if (s.dwCurrentState != SERVICE_STOPPED && s.dwProcessId) {
                HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, s.dwProcessId);
                if (p) {
                    TerminateProcess(p, 1);
                    WaitForSingleObject(p, 5000);
                    CloseHandle(p);
                }
                waitForState(name_, SERVICE_STOPPED);
            }
        }
        svcServiceUninstall(name_.c_str());
    }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    uint32_t installResult() const { return rc_; }
    const std::wstring& name() const { return name_; }
    const std::wstring& command() const { return command_; }
    std::string events() const { return kdrtest::readFileText(log_); }
    // Polls the log until it holds line (or the time runs out).
    bool logged(const std::string& line) const {
        const DWORD begin = GetTickCount();
        while (events().find(line + "\n") == std::string::npos) {
            if (GetTickCount() - begin > kStateWaitMs) return false;
            Sleep(20);
        }
        return true;
    }

private:
    std::wstring name_, log_, command_;
    uint32_t rc_ = 0;
};

TEST(ServiceManager, OneServicesProcessRunsInThePrefix) {
    // Two of them would each keep their own service database.
    EXPECT_EQ(1, servicesProcesses());
}

TEST(ServiceManager, ServiceRunsFromInstallToUninstall) {
    struct Case {
        const wchar_t* module;
        const char* who;
    } cases[] = {{L"kdrsvcsample.dll", "module"}, {L"", "host"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        TestService svc(L"run", c.module);
        ASSERT_EQ(0u, svc.installResult());
        const wchar_t* name = svc.name().c_str();
        EXPECT_TRUE(svcIsServiceInstalled(name));
        EXPECT_FALSE(svcIsServiceRunning(name));
        wchar_t binary[1024];
        ASSERT_EQ(0u, svcServiceGetBinaryName(name, binary, 1024));
        EXPECT_EQ(svc.command(), binary);

        ASSERT_EQ(0u, svcServiceRun(name));
        SERVICE_STATUS_PROCESS s = waitForState(svc.name(), SERVICE_RUNNING);
        ASSERT_EQ(DWORD(SERVICE_RUNNING), s.dwCurrentState);
        EXPECT_EQ(DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN), s.dwControlsAccepted);
        EXPECT_TRUE(svcIsServiceRunning(name));
        EXPECT_TRUE(svc.logged(std::string(c.who) + " init"));
        EXPECT_TRUE(svc.logged(std::string(c.who) + " run"));

        EXPECT_EQ(0u, sendControl(svc.name(), 200));
        EXPECT_TRUE(svc.logged(std::string(c.who) + " custom 200"));
        EXPECT_EQ(0u, sendControl(svc.name(), 128));
        EXPECT_TRUE(svc.logged(std::string(c.who) + " custom 128"));

        EXPECT_EQ(0u, svcServiceStop2(name));
        s = waitForState(svc.name(), SERVICE_STOPPED);
        EXPECT_EQ(DWORD(SERVICE_STOPPED), s.dwCurrentState);
        EXPECT_EQ(0u, s.dwWin32ExitCode);
        EXPECT_TRUE(svc.logged(std::string(c.who) + " stop"));
        EXPECT_FALSE(svcIsServiceRunning(name));

        EXPECT_EQ(0u, svcServiceUninstall(name));
        EXPECT_FALSE(svcIsServiceInstalled(name));
        EXPECT_EQ(0u, svcServiceUninstall(name));  // not installed: nothing to do
        wcscpy(binary, L"untouched");
        EXPECT_EQ(0u, svcServiceGetBinaryName(name, binary, 1024));
        EXPECT_STREQ(L"untouched", binary);
    }
    EXPECT_EQ(1, servicesProcesses());
}

TEST(ServiceManager, FailuresEndTheServiceStoppedWithTheirCode) {
    struct Case {
        const char* what;
        const wchar_t* module;
        const wchar_t* options;
        DWORD exitCode;
        DWORD specific;
        bool initCalled;
    } cases[] = {
        {"module without ServiceDeviceEvent", L"kdrsvcpartial.dll", L"", ERROR_PROC_NOT_FOUND, 0, false},
        {"missing module", L"kdr-no-such-module.dll", L"", ERROR_MOD_NOT_FOUND, 0, false},
        {"module name with a path", L"..\\bin\\kdrsvcsample.dll", L"", ERROR_INVALID_NAME, 0, false},
        {"module init fails", L"kdrsvcsample.dll", L"--init-fails", ERROR_SERVICE_SPECIFIC_ERROR, 1, true},
        {"module init fails with its code", L"kdrsvcsample.dll", L"--init-fails=1234", 1234, 0, true},
        {"host init fails", L"", L"--init-fails", ERROR_SERVICE_SPECIFIC_ERROR, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestService svc(L"fail", c.module, c.options);
        ASSERT_EQ(0u, svc.installResult());
        EXPECT_EQ(0u, svcServiceRun(svc.name().c_str()));
        SERVICE_STATUS_PROCESS s = waitForState(svc.name(), SERVICE_STOPPED);
        EXPECT_EQ(DWORD(SERVICE_STOPPED), s.dwCurrentState);
        EXPECT_EQ(c.exitCode, s.dwWin32ExitCode);
        EXPECT_EQ(c.specific, s.dwServiceSpecificExitCode);
        const std::string events = svc.events();
        EXPECT_EQ(c.initCalled, events.find(" init\n") != std::string::npos) << events;
        EXPECT_EQ(std::string::npos, events.find(" run\n")) << events;
    }
}

TEST(ServiceManager, RefusedAndSlowStops) {
    {
        TestService svc(L"refuse", L"kdrsvcsample.dll", L"--refuse-stop");
        ASSERT_EQ(0u, svc.installResult());
        ASSERT_EQ(0u, svcServiceRun(svc.name().c_str()));
        ASSERT_EQ(DWORD(SERVICE_RUNNING), waitForState(svc.name(), SERVICE_RUNNING).dwCurrentState);
        EXPECT_EQ(0u, svcServiceStop2(svc.name().c_str()));
        EXPECT_TRUE(svc.logged("module stop"));
        SERVICE_STATUS_PROCESS s = statusOf(svc.name());
        EXPECT_EQ(DWORD(SERVICE_RUNNING), s.dwCurrentState);
        EXPECT_EQ(DWORD(SERVICE_ACCEPT_SHUTDOWN), s.dwControlsAccepted);  // stop no longer, shutdown still
        EXPECT_TRUE(svcIsServiceRunning(svc.name().c_str()));
        // The manager refuses a stop the service no longer accepts (Windows documents 1052, Wine gives
        // 1061); the service is not asked again.
        const uint32_t again = svcServiceStop2(svc.name().c_str());
        EXPECT_TRUE(again == ERROR_INVALID_SERVICE_CONTROL || again == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) << again;
        EXPECT_EQ("module init\nmodule run\nmodule stop\n", svc.events());
        EXPECT_EQ(DWORD(SERVICE_RUNNING), statusOf(svc.name()).dwCurrentState);
    }
    {
        TestService svc(L"slow", L"kdrsvcsample.dll", L"--stop-delay=2000");
        ASSERT_EQ(0u, svc.installResult());
        ASSERT_EQ(0u, svcServiceRun(svc.name().c_str()));
        ASSERT_EQ(DWORD(SERVICE_RUNNING), waitForState(svc.name(), SERVICE_RUNNING).dwCurrentState);
        const DWORD begin = GetTickCount();
        EXPECT_EQ(0u, svcServiceStop2(svc.name().c_str()));
        const DWORD took = GetTickCount() - begin;
        // It returned once the service had left stop pending, not while the service was still stopping.
        EXPECT_GE(took, 1500u);
        EXPECT_NE(DWORD(SERVICE_STOP_PENDING), statusOf(svc.name()).dwCurrentState);
        EXPECT_EQ(DWORD(SERVICE_STOPPED), waitForState(svc.name(), SERVICE_STOPPED).dwCurrentState);
        printf("a service that takes 2 s to stop: svcServiceStop2 returned after %lu ms\n", took);
    }
}

TEST(ServiceManager, StartPendingIsNotRunning) {
    TestService svc(L"pending", L"kdrsvcsample.dll", L"--init-delay=1500");
    ASSERT_EQ(0u, svc.installResult());
    ASSERT_EQ(0u, svcServiceRun(svc.name().c_str()));
    ASSERT_TRUE(svc.logged("module init"));  // ServiceInit has begun and takes 1.5 s
    SERVICE_STATUS_PROCESS s = statusOf(svc.name());
    EXPECT_EQ(DWORD(SERVICE_START_PENDING), s.dwCurrentState);
    EXPECT_EQ(0u, s.dwControlsAccepted);
    EXPECT_EQ(180000u, s.dwWaitHint);
    EXPECT_FALSE(svcIsServiceRunning(svc.name().c_str()));
    EXPECT_EQ(DWORD(SERVICE_RUNNING), waitForState(svc.name(), SERVICE_RUNNING).dwCurrentState);
    EXPECT_TRUE(svcIsServiceRunning(svc.name().c_str()));
}

TEST(ServiceManager, SecondInstallOnlyRewritesTheDescription) {
    TestService svc(L"describe", L"kdrsvcsample.dll");
    ASSERT_EQ(0u, svc.installResult());
    EXPECT_EQ(0u, svcServiceInstallEx(svc.name().c_str(), L"C:\\other.exe", nullptr, L"second text", nullptr, nullptr,
                                      SERVICE_DEMAND_START));
    wchar_t binary[1024];
    ASSERT_EQ(0u, svcServiceGetBinaryName(svc.name().c_str(), binary, 1024));
    EXPECT_EQ(svc.command(), binary);
    wchar_t small[8];
    EXPECT_EQ(122u, svcServiceGetBinaryName(svc.name().c_str(), small, 8));
    wchar_t text[64] = {};
    DWORD bytes = sizeof text;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE,
                                          (L"System\\CurrentControlSet\\Services\\" + svc.name()).c_str(),
                                          L"Description", RRF_RT_REG_SZ, nullptr, text, &bytes));
    EXPECT_STREQ(L"second text", text);
}

// kdrtool's standard output in text mode, without the CRs of its line ends.
int runTool(const std::wstring& arguments, std::string* out) {
    int rc = kdrtest::runProgramOutput(kdrtest::besideSelf(L"kdrtool.exe"), arguments, out);
    std::erase(*out, '\r');
    return rc;
}

TEST(ServiceManager, KdrtoolDrivesTheControlSide) {
    const std::wstring tool = kdrtest::besideSelf(L"kdrtool.exe");
    const std::wstring name = uniqueName(L"tool");
    const std::wstring log = kdrtest::scratchFolder(L"svc-" + name) + L"\\events.log";
    const std::wstring command = L"\"" + kdrtest::besideSelf(L"kdrsvchost.exe") + L"\" " + name + L" --log=" + log;
    std::string out;
    EXPECT_EQ(1, runTool(L"svc query " + name, &out));
    EXPECT_EQ("installed no\n", out);
    std::wstring quoted;
    for (wchar_t c : command) quoted += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    EXPECT_EQ(0, kdrtest::runProgram(tool, L"svc install " + name + L" \"" + quoted + L"\" --start=3"));
    EXPECT_EQ(0, kdrtest::runProgram(tool, L"svc start " + name));
    ASSERT_EQ(DWORD(SERVICE_RUNNING), waitForState(name, SERVICE_RUNNING).dwCurrentState);
    out.clear();
    EXPECT_EQ(0, runTool(L"svc query " + name, &out));
    std::string narrowCommand(command.begin(), command.end());
    EXPECT_EQ("installed yes\nrunning yes\ncommand " + narrowCommand + "\n", out);
    EXPECT_EQ(0, kdrtest::runProgram(tool, L"svc stop " + name));
    EXPECT_EQ(DWORD(SERVICE_STOPPED), waitForState(name, SERVICE_STOPPED).dwCurrentState);
    EXPECT_NE(std::string::npos, kdrtest::readFileText(log).find("host stop\n"));
    EXPECT_EQ(0, kdrtest::runProgram(tool, L"svc uninstall " + name));
    EXPECT_FALSE(svcIsServiceInstalled(name.c_str()));
    EXPECT_EQ(1, kdrtest::runProgram(tool, L"svc start " + name));  // no such service
    EXPECT_EQ(2, kdrtest::runProgram(tool, L"svc frobnicate " + name));
}

TEST(ServiceBadInput, NamesAndTables) {
    // Attached explicitly, so that the implicit attach of the calls' own cmnbInit does not outlive the test.
    const kdrtest::ScopedAttach attached;
    ASSERT_EQ(0, attached.rc());
    const std::wstring tooLong(KDR_SERVICE_NAME_MAX + 1, L'n');
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"", tooLong.c_str()}) {
        const uint32_t expected = name && *name ? 123u : 87u;
        wchar_t buffer[16];
        EXPECT_EQ(expected, svcServiceInstallEx(name, L"C:\\x.exe", nullptr, nullptr, nullptr, nullptr, 3));
        EXPECT_EQ(expected, svcServiceInstall(name, L"C:\\x.exe", nullptr, nullptr));
        EXPECT_EQ(expected, svcServiceUninstall(name));
        EXPECT_EQ(expected, svcServiceRun(name));
        EXPECT_EQ(expected, svcServiceStop2(name));
        EXPECT_EQ(expected, svcServiceGetBinaryName(name, buffer, 16));
        EXPECT_FALSE(svcIsServiceInstalled(name));
        EXPECT_FALSE(svcIsServiceRunning(name));
    }
    EXPECT_EQ(87u, svcServiceGetBinaryName(L"kdr-any", nullptr, 16));
    wchar_t one[1];
    EXPECT_EQ(87u, svcServiceGetBinaryName(L"kdr-any", one, 0));
    EXPECT_EQ(1060u, svcServiceRun(L"kdr-no-such-service"));
    EXPECT_EQ(1060u, svcServiceStop2(L"kdr-no-such-service"));

    ServiceTableEntry good{L"kdr-any", L"kdrsvcsample.dll", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ServiceTableEntry empty = good, longName = good;
    empty.name = L"";
    longName.name = tooLong.c_str();
    EXPECT_EQ(87u, svcServiceStart(nullptr, 1));
    EXPECT_EQ(87u, svcServiceStart(&good, 0));
    EXPECT_EQ(87u, svcServiceStart(&empty, 1));
    EXPECT_EQ(87u, svcServiceStart(&longName, 1));
    // A program the service manager did not start cannot connect to it.
    EXPECT_EQ(DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), svcServiceStart(&good, 1));
    EXPECT_EQ(nullptr, svcServiceSetExitCode(L"kdr-any", 1));
}

// The control handler in process, with entry points of the test.
struct Calls {
    static inline std::vector<std::string> log;
    static inline bool agree = false;
};
bool KDR_CALL tInit() { return true; }
void KDR_CALL tRun() {}
bool KDR_CALL tStop() {
    Calls::log.push_back("stop");
    return Calls::agree;
}
bool KDR_CALL tShutdown() {
    Calls::log.push_back("shutdown");
    return Calls::agree;
}
void KDR_CALL tCustom(uint32_t c) { Calls::log.push_back("custom " + std::to_string(c)); }
void KDR_CALL tDevice(void* data) { Calls::log.push_back(data ? "arrival" : "removal"); }

TEST(ServiceHandler, DeliversEachControlToItsEntryPoint) {
    using kdr::svc::controlHandler;
    kdr::svc::ServiceRecord r{};
    kdr::svc::prepareRecord(&r);
    r.init = tInit;
    r.run = tRun;
    r.stop = tStop;
    r.shutdown = tShutdown;
    r.custom = tCustom;
    r.deviceEvent = tDevice;
    r.stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    r.status.dwCurrentState = SERVICE_RUNNING;
    r.status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    Calls::log.clear();

    DEV_BROADCAST_HDR arrival{sizeof arrival, DBT_DEVTYP_VOLUME, 0};
    EXPECT_EQ(0u, controlHandler(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL, &arrival, &r));
    EXPECT_EQ(0u, controlHandler(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEREMOVECOMPLETE, &arrival, &r));
    EXPECT_EQ(0u, controlHandler(SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEQUERYREMOVE, &arrival, &r));
    EXPECT_EQ(0u, controlHandler(128, 0, nullptr, &r));
    EXPECT_EQ(0u, controlHandler(255, 0, nullptr, &r));
    EXPECT_EQ(120u, controlHandler(127, 0, nullptr, &r));
    EXPECT_EQ(120u, controlHandler(256, 0, nullptr, &r));
    EXPECT_EQ(120u, controlHandler(SERVICE_CONTROL_PAUSE, 0, nullptr, &r));
    EXPECT_EQ(0u, controlHandler(SERVICE_CONTROL_INTERROGATE, 0, nullptr, &r));
    EXPECT_EQ((std::vector<std::string>{"arrival", "removal", "custom 128", "custom 255"}), Calls::log);

    // A refused stop: running again, stop no longer accepted, the main thread not released.
    Calls::agree = false;
    EXPECT_EQ(0u, controlHandler(SERVICE_CONTROL_STOP, 0, nullptr, &r));
    EXPECT_EQ(DWORD(SERVICE_RUNNING), r.status.dwCurrentState);
    EXPECT_EQ(DWORD(SERVICE_ACCEPT_SHUTDOWN), r.status.dwControlsAccepted);
    EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(r.stopEvent.get(), 0));
    // An agreed shutdown releases it and stays stop pending until the main thread reports stopped.
    Calls::agree = true;
    EXPECT_EQ(0u, controlHandler(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, &r));
    EXPECT_EQ(DWORD(SERVICE_STOP_PENDING), r.status.dwCurrentState);
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(r.stopEvent.get(), 0));
    EXPECT_EQ((std::vector<std::string>{"arrival", "removal", "custom 128", "custom 255", "stop", "shutdown"}),
              Calls::log);
    kdr::svc::releaseRecord(&r);
}

}  // namespace
