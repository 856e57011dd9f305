// Folder resolution end to end: the three libraries and a small host are copied into a folder of
// their own, with real "OEM.INI" and "kodra5.ini" files and real registry values under the vendor key
// (unique per test, removed afterwards), and the host reports what cmnbInit resolved.
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <map>
#include <string>

namespace {

using Settings = std::map<std::string, std::wstring>;

bool isFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void writeText(const std::wstring& path, const std::string& text) {
    ASSERT_TRUE(kdrtest::writeFileBytes(path, text.data(), text.size()));
}

std::wstring fromUtf8(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// A product folder with the host beside the libraries.
class ProbeFolder : public kdrtest::ProductFolder {
public:
    explicit ProbeFolder(const std::wstring& name) : ProductFolder(name, {L"config_probe.exe"}) {}

    // Runs the host with the arguments (TEMP points into this folder) and reads its report.
    Settings run(const std::wstring& arguments = L"") const {
        const std::wstring report = *this / L"report.txt";
        DeleteFileW(report.c_str());
        std::wstring command = L"\"" + (*this / L"config_probe.exe") + L"\" \"" + report + L"\" --env TEMP \"" +
                               (*this / L"tmp") + L"\" " + arguments;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        Settings s;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, root().c_str(), &si, &pi))
            return s;
        CloseHandle(pi.hThread);
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hProcess);
        FILE* f = _wfopen(report.c_str(), L"rb");
        if (!f) return s;
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            size_t eq = text.find('=');
            if (eq != std::string::npos) s[text.substr(0, eq)] = fromUtf8(text.substr(eq + 1));
            if (text.compare(0, 12, "journalUtf8=") == 0) s["journalUtf8.bytes"] = std::wstring(text.begin() + 12, text.end());
        }
        fclose(f);
        return s;
    }
};

void expectTableBelow(const Settings& s, const std::wstring& data) {
    const std::pair<const char*, const wchar_t*> table[] = {{"journal", L"journal"}, {"key", L"backup"},
                                                             {"log", L"log"},         {"report", L"report"},
                                                             {"integrity", L"integ"}, {"vault", L"vault"},
                                                             {"moved", L"moved"},     {"fw", L"fw"}};
    for (const auto& [name, sub] : table) {
        EXPECT_EQ(data + L"\\" + sub, s.at(name)) << name;
        EXPECT_TRUE(isFolder(data + L"\\" + sub)) << name;
    }
}

TEST(Folders, DefaultLayoutBelowTheLibrary) {
    ProbeFolder p(L"folders-default");
    std::wstring data = p.makeFolder(L"data");
    writeText(data + L"\\kodra5.ini", "[Main]\r\n");
    Settings s = p.run();
    ASSERT_EQ(L"0", s["init"]);
    EXPECT_EQ(L"", s["oem"]);
    EXPECT_EQ(p.root(), s["program"]);
    EXPECT_EQ(data, s["data"]);
    EXPECT_EQ(p / L"tmp\\_kodra5_", s["temp"]);
    EXPECT_TRUE(isFolder(p / L"tmp\\_kodra5_"));
    expectTableBelow(s, data);
    EXPECT_EQ(data, s["cert"]);
    EXPECT_EQ(s["journal"], s["journalUtf8"]);
    EXPECT_EQ(L"", s["engine"]);
    EXPECT_EQ(L"", s["afterDetach"]);
}

// kdrtool folders, run from a product folder, prints what the library resolved there.
TEST(Folders, ToolPrintsTheResolvedSettings) {
    ProbeFolder p(L"folders-tool");
    ASSERT_TRUE(CopyFileW(kdrtest::besideSelf(L"kdrtool.exe").c_str(), (p / L"kdrtool.exe").c_str(), FALSE));
    const kdrtest::ScopedVendor key(L"KdrTest");
    p.writeOem(key.name());
    const std::wstring data = p.makeFolder(L"vendor-data"), reports = p.makeFolder(L"reports");
    key.set(L"DataFolder", data);
    key.set(L"ReportFolder", reports);
    const Settings s = p.run(L"--flags 2");
    std::string printed;
    ASSERT_EQ(0, kdrtest::runProgramOutput(p / L"kdrtool.exe", L"folders --flags 2", &printed));
    std::map<std::wstring, std::wstring> lines;
    for (size_t at = 0, end; (end = printed.find('\n', at)) != std::string::npos; at = end + 1) {
        std::wstring line = fromUtf8(printed.substr(at, end - at));
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.size() >= 14) lines[line.substr(0, line.find_last_not_of(L' ', 13) + 1)] = line.substr(14);
    }
    const std::pair<const wchar_t*, const char*> shown[] = {
        {L"OEM vendor", "oem"}, {L"program", "program"}, {L"data", "data"},           {L"report", "report"},
        {L"log", "log"},        {L"journal", "journal"}, {L"certificate", "cert"},    {L"firewall data", "fw"},
    };
    for (const auto& [label, setting] : shown) EXPECT_EQ(s.at(setting), lines[label]) << label;
    EXPECT_EQ(key.name(), lines[L"OEM vendor"]);
    EXPECT_EQ(reports, lines[L"report"]);
}

TEST(Folders, WithoutProductIniTheDataFolderIsDATA) {
    ProbeFolder p(L"folders-nodata");
    p.makeFolder(L"data");  // a "data" folder without kodra5.ini does not count
    Settings s = p.run();
    EXPECT_EQ(p.root(), s["program"]);
    EXPECT_EQ(p / L"DATA", s["data"]);
    expectTableBelow(s, p / L"DATA");  // created, parents included
    EXPECT_EQ(p / L"DATA", s["cert"]);

    // Without creating folders every default stays untested and nothing appears.
    ProbeFolder q(L"folders-nodata-nocreate");
    Settings t = q.run(L"--flags 2");
    EXPECT_EQ(q / L"DATA", t["data"]);
    EXPECT_EQ(q / L"DATA\\log", t["log"]);
    EXPECT_FALSE(isFolder(q / L"DATA"));
    EXPECT_EQ(L"", t["cert"]);
    // The temp folder is created whatever the flags.
    EXPECT_TRUE(isFolder(q / L"tmp\\_kodra5_"));
}

TEST(Folders, NoCreateFlagTakesTheFolderThatExists) {
    ProbeFolder p(L"folders-nocreate");
    std::wstring data = p.makeFolder(L"data");
    writeText(data + L"\\kodra5.ini", "");
    p.makeFolder(L"data\\report");
    Settings s = p.run(L"--flags 2");
    EXPECT_EQ(data + L"\\report", s["report"]);
    EXPECT_EQ(data, s["log"]);  // no "log" below the data folder: the data folder itself
    EXPECT_FALSE(isFolder(data + L"\\log"));
}

TEST(Folders, ValuesUnderTheVendorKey) {
    ProbeFolder p(L"folders-vendor");
    const kdrtest::ScopedVendor key(L"KdrTest");
    p.writeOem(key.name());
    std::wstring data = p.makeFolder(L"vendor-data");
    std::wstring reports = p.makeFolder(L"reports");
    writeText(p / L"blocker", "a file where a folder would have to be");
    key.set(L"ProgramFolder", p.root() + L"\\\\");
    key.set(L"DataFolder", data);
    key.set(L"ReportFolder", reports + L"\\/");
    key.set(L"LogFolder", p / L"blocker\\log");  // cannot be created
    key.set(L"TempFolder", p / L"vendor-temp\\");
    key.set(L"CertificateFile", L"X:\\nowhere\\cert.pem");

    Settings s = p.run(L"--flags 2");
    ASSERT_EQ(L"0", s["init"]);
    EXPECT_EQ(key.name(), s["oem"]);
    EXPECT_EQ(p.root(), s["program"]);
    EXPECT_EQ(data, s["data"]);
    EXPECT_EQ(reports, s["report"]);  // trailing separators of a value are removed
    EXPECT_EQ(data, s["log"]);        // the value fails and data\log does not exist
    EXPECT_EQ(p / L"vendor-temp", s["temp"]);
    EXPECT_TRUE(isFolder(p / L"vendor-temp"));
    EXPECT_EQ(L"X:\\nowhere\\cert.pem", s["cert"]);  // taken without any test

    // Once the data folder has its "log", that is the fallback of the failing value. An empty value is
    // a value as well: the certificate file takes it.
    p.makeFolder(L"vendor-data\\log");
    key.set(L"CertificateFile", L"");
    Settings later = p.run(L"--flags 2");
    EXPECT_EQ(data + L"\\log", later["log"]);
    EXPECT_EQ(L"", later["cert"]);
    // With creation allowed the value still cannot be created, and the default below data is used.
    EXPECT_EQ(data + L"\\log", p.run()["log"]);
}

TEST(Folders, VendorProgramFolderMustHoldTheOsLibrary) {
    // A vendor's ProgramFolder without kdrCmnOS.dll, or none at all, gives way to the library's own
    // folder, which always holds it; the vendor and its other values stay.
    const struct {
        const char* name;
        bool programValue;
    } cases[] = {{"no ProgramFolder value", false}, {"ProgramFolder without kdrCmnOS.dll", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeFolder p(L"folders-vendor-program");
        const kdrtest::ScopedVendor key(L"KdrTest");
        p.writeOem(key.name());
        std::wstring elsewhere = p.makeFolder(L"elsewhere");
        if (c.programValue) key.set(L"ProgramFolder", elsewhere);
        key.set(L"DataFolder", elsewhere);
        Settings s = p.run();
        EXPECT_EQ(key.name(), s["oem"]);
        EXPECT_EQ(p.root(), s["program"]);
        EXPECT_EQ(elsewhere, s["data"]);  // under a vendor the data folder needs no kodra5.ini
        EXPECT_EQ(elsewhere + L"\\log", s["log"]);
    }
}

TEST(Folders, VendorWithASeparatorIsRefused) {
    // The vendor becomes part of a registry path: one with a separator would address another key.
    ProbeFolder p(L"folders-vendor-separator");
    for (const wchar_t* vendor : {L"..\\Other", L"A/B"}) {
        p.writeOem(vendor);
        EXPECT_EQ(L"", p.run(L"--flags 2")["oem"]) << vendor;
    }
    p.writeOem(L"Plain Vendor");
    EXPECT_EQ(L"Plain Vendor", p.run(L"--flags 2")["oem"]);
}

TEST(Folders, FoldersSetByTheHostWin) {
    ProbeFolder p(L"folders-host");
    std::wstring data = p.makeFolder(L"data");
    writeText(data + L"\\kodra5.ini", "");
    std::wstring hostData = p.makeFolder(L"host-data"), hostTemp = p.makeFolder(L"host-temp");
    // Temp and data given at attach stay; so does the program folder given with them.
    // (A separator before a closing quote is doubled so that it does not escape the quote.)
    Settings s = p.run(L"--attach C:\\host-program \"" + hostData + L"\\\\\" \"" + hostTemp + L"\"");
    EXPECT_EQ(L"C:\\host-program", s["program"]);
    EXPECT_EQ(hostData, s["data"]);
    EXPECT_EQ(hostTemp, s["temp"]);
    EXPECT_EQ(hostData + L"\\log", s["log"]);
    EXPECT_FALSE(isFolder(p / L"tmp\\_kodra5_"));
    // A program folder without a data folder is resolved anew.
    Settings t = p.run(L"--set-program C:\\host-program");
    EXPECT_EQ(p.root(), t["program"]);
    EXPECT_EQ(data, t["data"]);
    // A data folder set after attach wins as well.
    EXPECT_EQ(hostData, p.run(L"--set-data \"" + hostData + L"\"")["data"]);
}

TEST(Folders, JournalFromThePlainKeyAndItsUtf8Copy) {
    // The plain key is shared by every test of the prefix; only this value is written, and removed.
    ProbeFolder p(L"folders-journal");
    std::wstring data = p.makeFolder(L"data");
    writeText(data + L"\\kodra5.ini", "");
    const std::wstring journal = p / L"J\u00F6urnal \u65E5\u8A18";
    Settings s;
    {
        const kdrtest::ProductValue value(HKEY_LOCAL_MACHINE, L"JournalFolder", journal);
        s = p.run();
    }
    EXPECT_EQ(journal, s["journal"]);
    EXPECT_TRUE(isFolder(journal));
    EXPECT_EQ(journal, s["journalUtf8"]);  // the report is UTF-8: the copy's bytes decode to the folder
}

TEST(Folders, SystemRootIsDefinedWhenMissing) {
    ProbeFolder p(L"folders-systemroot");
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(windows, p.run(L"--unset SystemRoot --flags 2")["SystemRoot"]);
    EXPECT_EQ(L"C:\\elsewhere", p.run(L"--env SystemRoot C:\\elsewhere --flags 2")["SystemRoot"]);
}

}  // namespace
