// A host program for the folder tests: copied with the three libraries into a test folder, it starts
// the library as a product module would and writes every resolved setting to a file.
//   config_probe OUT [--flags N] [--attach PROGRAM DATA TEMP] [--set-data DIR] [--set-program DIR]
//                    [--env NAME VALUE] [--unset NAME]
// "-" stands for a null folder of --attach. Without --attach, cmnbInit attaches implicitly.
#include "kdrCmnBS.h"

#include <windows.h>

#include <stdio.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

const wchar_t* folderArg(const wchar_t* arg) { return wcscmp(arg, L"-") == 0 ? nullptr : arg; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    int flags = 0;
    bool attached = false;
    const wchar_t *setData = nullptr, *setProgram = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--flags" && i + 1 < argc) {
            flags = _wtoi(argv[++i]);
        } else if (a == L"--attach" && i + 3 < argc) {
            if (kdrcmnbsDllMain(1, folderArg(argv[i + 1]), folderArg(argv[i + 2]), folderArg(argv[i + 3]))) return 3;
            attached = true;
            i += 3;
        } else if (a == L"--set-data" && i + 1 < argc) {
            setData = argv[++i];
        } else if (a == L"--set-program" && i + 1 < argc) {
            setProgram = argv[++i];
        } else if (a == L"--env" && i + 2 < argc) {
            SetEnvironmentVariableW(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (a == L"--unset" && i + 1 < argc) {
            SetEnvironmentVariableW(argv[++i], nullptr);
        } else {
            return 2;
        }
    }
    if (setData || setProgram) {
        if (!attached && kdrcmnbsDllMain(1, nullptr, nullptr, nullptr)) return 3;
        attached = true;
        if (setData) fsSetKodraDataPath(setData);
        if (setProgram) fsSetKodraProgramPath(setProgram);
    }
    int rc = cmnbInit(flags);
    const struct {
        const char* name;
        const wchar_t* value;
    } settings[] = {
        {"oem", fsGetKodraOemString()},       {"program", fsGetKodraProgramPath()},
        {"data", fsGetKodraDataPath()},       {"temp", fsGetKodraTempPath()},
        {"engine", fsGetKodraEnginePath()},   {"journal", fsGetKodraJournalPath()},
        {"key", fsGetKodraKeyPath()},         {"log", fsGetKodraLogPath()},
        {"report", fsGetKodraReportPath()},   {"integrity", fsGetKodraIntegrityPath()},
        {"cert", fsGetZytCertFile()},         {"vault", fsGetKodraSumpPath()},
        {"moved", fsGetKodraMovedPath()},     {"fw", fsGetKodraFwDataPath()},
    };
    std::string report = "init=" + std::to_string(rc) + "\n";
    for (const auto& s : settings) report += std::string(s.name) + "=" + utf8(s.value) + "\n";
    report += "journalUtf8=" + std::string(fsGetKodraJournalPathUtf8()) + "\n";
    wchar_t root[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    report += "SystemRoot=" + utf8(root) + "\n";
    cmnbFree(nullptr);
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    // Both the implicit and the explicit attach are released by that one detach.
    report += "afterDetach=" + utf8(fsGetKodraDataPath()) + "\n";
    FILE* f = _wfopen(argv[1], L"wb");
    if (!f) return 4;
    fwrite(report.data(), 1, report.size(), f);
    fclose(f);
    return 0;
}
