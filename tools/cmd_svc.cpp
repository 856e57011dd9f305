#include "commands.h"

#include "kdrCmnBS.h"

#include <stdlib.h>

#include <vector>

// svc install|uninstall|start|stop|query NAME ...: the service wrapper's control side.
//   install NAME COMMAND [--description=TEXT] [--depend=SERVICE] [--account=USER --password=PW] [--start=N]
//     COMMAND is the whole command line the service manager runs (one argument, quote it).
//   query NAME prints whether it is installed and running and its command; exit code 1 when not installed.
// Other failures print the library's error code and give exit code 1.
namespace {

int usage() {
    err(L"usage: kdrtool svc install NAME COMMAND [--description=TEXT] [--depend=SERVICE] [--account=USER]\n"
        L"                           [--password=PW] [--start=2|3|4]\n"
        L"       kdrtool svc uninstall|start|stop|query NAME\n");
    return 2;
}

int failed(const std::wstring& what, const std::wstring& name, uint32_t rc) {
    err(L"svc: " + what + L" " + name + L" failed with " + std::to_wstring(rc) + L"\n");
    return 1;
}

bool option(const std::wstring& arg, const wchar_t* prefix, std::wstring* value) {
    const std::wstring p = prefix;
    if (arg.compare(0, p.size(), p) != 0) return false;
    *value = arg.substr(p.size());
    return true;
}

int install(const Args& args) {
    if (args.size() < 3) return usage();
    std::wstring description, dependency, account, password, start;
    bool haveAccount = false, havePassword = false;
    for (size_t i = 3; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (option(a, L"--description=", &description) || option(a, L"--depend=", &dependency) ||
            option(a, L"--start=", &start))
            continue;
        if (option(a, L"--account=", &account)) {
            haveAccount = true;
        } else if (option(a, L"--password=", &password)) {
            havePassword = true;
        } else {
            return usage();
        }
    }
    uint32_t startType = 2;
    if (!start.empty()) {
        wchar_t* end = nullptr;
        startType = static_cast<uint32_t>(wcstoul(start.c_str(), &end, 10));
        if (*end || startType < 2 || startType > 4) return usage();
    }
    uint32_t rc = svcServiceInstallEx(args[1].c_str(), args[2].c_str(), dependency.empty() ? nullptr : dependency.c_str(),
                                      description.c_str(), haveAccount ? account.c_str() : nullptr,
                                      havePassword ? password.c_str() : nullptr, startType);
    return rc ? failed(L"install", args[1], rc) : 0;
}

int query(const std::wstring& name) {
    if (!svcIsServiceInstalled(name.c_str())) {
        out(L"installed no\n");
        return 1;
    }
    std::vector<wchar_t> binary(1024, L'\0');
    uint32_t rc = svcServiceGetBinaryName(name.c_str(), binary.data(), static_cast<uint32_t>(binary.size()));
    out(L"installed yes\nrunning " + std::wstring(svcIsServiceRunning(name.c_str()) ? L"yes" : L"no") +
        L"\ncommand " + (rc ? L"(" + std::to_wstring(rc) + L")" : std::wstring(binary.data())) + L"\n");
    return 0;
}

}  // namespace

int cmdSvc(const Args& args) {
    if (args.size() < 2) return usage();
    const std::wstring& verb = args[0];
    const std::wstring& name = args[1];
    if (verb == L"install") return install(args);
    if (args.size() != 2) return usage();
    if (verb == L"query") return query(name);
    uint32_t (*action)(const wchar_t*) = verb == L"uninstall" ? svcServiceUninstall
                                         : verb == L"start"   ? svcServiceRun
                                         : verb == L"stop"    ? svcServiceStop2
                                                              : nullptr;
    if (!action) return usage();
    uint32_t rc = action(name.c_str());
    return rc ? failed(verb, name, rc) : 0;
}
