#include "kdrbs/frame.h"

#include "frame/module.h"
#include "frame/release.h"
#include "frame/settings.h"
#include "frame/sibling_bind.h"
#include "kdrCmnOS.h"

#include <new>

namespace kdr::frame {

namespace {

int g_attachCount = 0;
void* g_libraryLock = nullptr;
ProductSettings* g_settings = nullptr;
// Both defaults match what attach computes for a granularity of 65536: 60 * 65536 = 0x3C0000 and 2
// * 65536 = 0x20000.
uint32_t g_defMapping = 0x3C0000;
uint32_t g_defSimulated = 0x20000;

const wchar_t kEmpty[] = L"";

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

class LoadLockGuard {
public:
    LoadLockGuard() { EnterCriticalSection(&loadLock()); }
    ~LoadLockGuard() { LeaveCriticalSection(&loadLock()); }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;
};

// The pointer refers to the stored string's own buffer, so it is good only until that setting
// changes or the last detach deletes the settings.
const wchar_t* textOf(std::wstring ProductSettings::*member) {
    return g_settings ? (g_settings->*member).c_str() : kEmpty;
}

void setFolder(std::wstring ProductSettings::*member, const wchar_t* folder) {
    if (!g_settings) return;
    if (folder)
        g_settings->*member = withoutTrailingSeparators(folder);
    else
        (g_settings->*member).clear();
}

// Needs g_settings to exist already, as it writes through it unchecked.
void storeSystemFolder() {
    wchar_t buffer[MAX_PATH + 1];
    uint32_t n = dep_osGetSystemDir(buffer, 0, MAX_PATH + 1);
    std::wstring& folder = g_settings->systemFolder;
    folder.assign(buffer, n);
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
}

// Only the first attach uses the three paths; later ones just raise the count. A failed step
// undoes the earlier ones in reverse and leaves the count at 0, so the next call starts afresh.
int attach(const wchar_t* program, const wchar_t* data, const wchar_t* temp) {
    if (g_attachCount == 0) {
        if (uint32_t rc = kdrcmnosDllMain(1)) return static_cast<int>(rc);
        if (uint32_t rc = dep_csCreate(&g_libraryLock)) {
            g_libraryLock = nullptr;
            kdrcmnosDllMain(0);
            return static_cast<int>(rc);
        }
        g_settings = new (std::nothrow) ProductSettings;
        if (!g_settings) {
            dep_csDelete(g_libraryLock);
            g_libraryLock = nullptr;
            kdrcmnosDllMain(0);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // The setters ignore calls while g_settings is null, so these must follow its allocation.
        // A null or empty argument leaves that path empty.
        if (program && *program) fsSetKodraProgramPath(program);
        if (data && *data) fsSetKodraDataPath(data);
        if (temp && *temp) fsSetKodraTempPath(temp);
        uint32_t g = dep_osGetGranularity();
        // Replaces any sizes set through fsSetDefMappingSize before this first attach.
        g_defMapping = 60 * g;
        g_defSimulated = 2 * g;
        storeSystemFolder();
    }
    ++g_attachCount;
    return 0;
}

void detach(const ReleaseList& release) {
    if (g_attachCount <= 0) return;
    if (--g_attachCount != 0) return;
    if (g_libraryLock) {
        if (release.initialization) release.initialization();
        delete g_settings;
        g_settings = nullptr;
        dep_csDelete(g_libraryLock);
        g_libraryLock = nullptr;
    }
    for (size_t i = 0; i < release.otherCount; ++i) release.others[i]();
    kdrcmnosDllMain(0);
    unloadSiblings();
}

}  // namespace

ProductSettings* settings() { return g_settings; }
void* libraryLock() { return g_libraryLock; }
uint32_t defaultMappingWindow() { return g_defMapping; }
uint32_t defaultSimulatedWindow() { return g_defSimulated; }
int attachCount() { return g_attachCount; }

std::wstring withoutTrailingSeparators(const wchar_t* folder) {
    std::wstring text(folder);
    size_t end = text.size();
    while (end > 0 && isSep(text[end - 1])) --end;
    text.resize(end);
    // Text made only of separators becomes a single backslash, and empty text stays empty.
    if (text.empty()) return folder[0] ? L"\\" : L"";
    wchar_t last = text.back();
    // A bare root needs its separator back: "C:\" is cut to "C:", and if the reported root length
    // is 2, the whole text, it becomes "C:\" again. "C:\data\" ends in neither character and stays
    // "C:\data".
    if (last == L':' || last == L'}') {
        KdrDriveRootInfo info;
        if (dep_fsExtractDriveRoot(text.c_str(), nullptr, &info, 0) == 0 && info.rootLength == text.size())
            text.push_back(L'\\');
    }
    return text;
}

}  // namespace kdr::frame

namespace kdr::frame {

int libraryEntry(int reason, const wchar_t* program, const wchar_t* data, const wchar_t* temp,
                 const ReleaseList& release) {
    if (reason != 0 && reason != 1) return 0;
    LoadLockGuard guard;
    if (reason == 1) return attach(program, data, temp);
    detach(release);
    return 0;
}

}  // namespace kdr::frame

using namespace kdr::frame;

extern "C" const wchar_t* KDR_CALL fsGetKodraOemString(void) { return textOf(&ProductSettings::oem); }
extern "C" const wchar_t* KDR_CALL fsGetKodraProgramPath(void) { return textOf(&ProductSettings::program); }
extern "C" const wchar_t* KDR_CALL fsGetKodraDataPath(void) { return textOf(&ProductSettings::data); }
extern "C" const wchar_t* KDR_CALL fsGetKodraTempPath(void) { return textOf(&ProductSettings::temp); }
extern "C" const wchar_t* KDR_CALL fsGetKodraEnginePath(void) { return textOf(&ProductSettings::engine); }
extern "C" const wchar_t* KDR_CALL fsGetKodraJournalPath(void) { return textOf(&ProductSettings::journal); }
extern "C" const char* KDR_CALL fsGetKodraJournalPathUtf8(void) {
    return g_settings ? g_settings->journalUtf8.c_str() : "";
}
extern "C" const wchar_t* KDR_CALL fsGetKodraKeyPath(void) { return textOf(&ProductSettings::key); }
extern "C" const wchar_t* KDR_CALL fsGetKodraLogPath(void) { return textOf(&ProductSettings::log); }
extern "C" const wchar_t* KDR_CALL fsGetKodraReportPath(void) { return textOf(&ProductSettings::report); }
extern "C" const wchar_t* KDR_CALL fsGetKodraIntegrityPath(void) { return textOf(&ProductSettings::integrity); }
extern "C" const wchar_t* KDR_CALL fsGetZytCertFile(void) { return textOf(&ProductSettings::certFile); }
extern "C" const wchar_t* KDR_CALL fsGetKodraSumpPath(void) { return textOf(&ProductSettings::sump); }
extern "C" const wchar_t* KDR_CALL fsGetKodraMovedPath(void) { return textOf(&ProductSettings::moved); }
extern "C" const wchar_t* KDR_CALL fsGetKodraFwDataPath(void) { return textOf(&ProductSettings::fwData); }

extern "C" void KDR_CALL fsSetKodraProgramPath(const wchar_t* f) { setFolder(&ProductSettings::program, f); }
extern "C" void KDR_CALL fsSetKodraDataPath(const wchar_t* f) { setFolder(&ProductSettings::data, f); }
extern "C" void KDR_CALL fsSetKodraEnginePath(const wchar_t* f) { setFolder(&ProductSettings::engine, f); }
// Also overwrites the special temp path, so a separate value must be assigned after this call.
extern "C" void KDR_CALL fsSetKodraTempPath(const wchar_t* f) {
    setFolder(&ProductSettings::temp, f);
    if (g_settings) g_settings->specialTemp = g_settings->temp;
}

// Zero leaves a window unchanged. The result is the mapping window unless only the simulated one
// was given, so (0, 0) just reads the mapping size.
extern "C" uint32_t KDR_CALL fsSetDefMappingSize(uint32_t mappingUnits, uint32_t simulatedUnits) {
    uint32_t g = dep_osGetGranularity();
    // units × G can exceed 32 bits; clamp to the largest whole window instead of wrapping to a tiny one.
    auto window = [g](uint32_t units) {
        // With g = 65536, 1 unit is raised to 2 and gives 131072, while 65536 units would need
        // 2^32 bytes and give 0xFFFF0000.
        uint64_t bytes = uint64_t(units < 2 ? 2 : units) * g;
        return bytes > 0xFFFFFFFFull ? uint32_t(0xFFFFFFFFull / g * g) : uint32_t(bytes);
    };
    uint32_t result = g_defMapping;
    if (mappingUnits) {
        g_defMapping = window(mappingUnits);
        result = g_defMapping;
    }
    if (simulatedUnits) {
        g_defSimulated = window(simulatedUnits);
        if (!mappingUnits) result = g_defSimulated;
    }
    return result;
}

// Stores the folder as given, without trimming separators. While detached it returns a shared
// placeholder that is emptied on each such call, so text written there is not kept.
extern "C" std::wstring& KDR_CALL strAssignSpecialTempPath(const std::wstring& folder) {
    static std::wstring detached;
    if (!g_settings) {
        detached.clear();
        return detached;
    }
    g_settings->specialTemp = folder;
    return g_settings->specialTemp;
}
