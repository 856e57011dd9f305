// Resolution of the product settings at initialization: the OEM vendor from "OEM.INI" next to the
// library, then the temp, program and data folders, then the folders below the data folder. Values
// from the registry win when they are valid; fallbacks derive from the library's own location.
#include "config/init_state.h"
#include "frame/module.h"
#include "frame/os_owner.h"
#include "frame/settings.h"
#include "frame/win.h"
#include "kdrCmnOS.h"
#include "kdrbs/config.h"
#include "kdrbs/frame.h"
#include "kdrbs/str.h"

#include <optional>
#include <string>

namespace kdr::config {

namespace {

constexpr uint32_t kKeyRead = 0x20019;  // KEY_READ

// How a candidate folder is tested: mode > 0 each listed file must exist in it; 0 it must exist as a
// folder; -1 as 0, after creating it when it is missing.
constexpr int kModeFiles = 1;
constexpr int kModeExists = 0;
constexpr int kModeCreate = -1;

struct Candidate {
    const wchar_t* const* files = nullptr;  // null-terminated, or null
    int mode = kModeExists;
};

std::wstring joined(const std::wstring& folder, const wchar_t* name) {
    CStr path(folder);
    path.AddFilePart(name, nullptr);
    return static_cast<const std::wstring&>(path);
}

bool valid(const std::wstring& folder, const Candidate& rule) {
    if (folder.empty()) return false;  // names no folder (the listed files would be looked up in the current one)
    if (rule.mode > 0) {
        for (const wchar_t* const* f = rule.files; f && *f; ++f)
            if (dep_fsExistFile(joined(folder, *f).c_str(), 1) == 0) return false;
        return true;
    }
    if (rule.mode == kModeCreate && dep_fsExistFile(folder.c_str(), 0) == 0)
        dep_fsCreateFolder(folder.c_str(), dep_secGetPublicDirSecurity(), 0);
    return dep_fsExistFile(folder.c_str(), 0) < 0;
}

std::wstring withoutTrailingSeparators(const std::wstring& text) {
    CStr folder(text);
    folder.DelTrailingFolderSeparator(true, true, true);
    return static_cast<const std::wstring&>(folder);
}

// The value's text, also when it is empty; nothing when the key or the value is missing or not text.
std::optional<std::wstring> registryString(const std::wstring& key, const wchar_t* valueName) {
    own::UniqueOsRegistryKey handle;
    if (dep_osRegistryOpen(L"HKEY_LOCAL_MACHINE", key.c_str(), kKeyRead, handle.put()) != 0) return std::nullopt;
    std::wstring value;
    if (dep_osRegistryReadString(handle.get(), valueName, &value) != 0) return std::nullopt;
    return value;
}

// One setting: a valid registry value (any value, an empty one too, when there is no sub-folder to fall
// back on), else the fallback's sub-folder, else the fallback itself. Empty when nothing qualifies.
std::wstring resolve(const wchar_t* valueName, const std::wstring& key, const std::wstring& fallback,
                     const wchar_t* subFolder, const Candidate& rule) {
    if (std::optional<std::wstring> fromRegistry = registryString(key, valueName)) {
        std::wstring value = withoutTrailingSeparators(*fromRegistry);
        if (!subFolder || valid(value, rule)) return value;
    }
    if (fallback.empty()) return std::wstring();
    std::wstring below = subFolder ? withoutTrailingSeparators(joined(fallback, subFolder)) : fallback;
    if (valid(below, rule)) return below;
    if (valid(fallback, rule)) return fallback;
    return std::wstring();
}

// The library's full file name, at most 260 characters as the system's call gives it.
std::wstring moduleFileName() {
    wchar_t name[261];
    DWORD n = GetModuleFileNameW(frame::moduleHandle(), name, 260);
    return std::wstring(name, n < 260 ? n : 260);
}

std::wstring folderOfModule() {
    std::wstring name = moduleFileName();
    size_t slash = name.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
}

// The vendor names a registry key: a separator in it would address another key than the vendor's.
std::wstring readVendor() {
    std::wstring folder = folderOfModule();
    if (folder.empty()) return std::wstring();
    wchar_t vendor[261] = {};
    dep_osProfileReadString((folder + L"\\OEM.INI").c_str(), L"OEM", L"Vendor", vendor, 260);
    std::wstring text = vendor;
    return text.find_first_of(L"\\/") == std::wstring::npos ? text : std::wstring();
}

void resolveTemp(frame::ProductSettings& s, const std::wstring& key, int createMode) {
    if (!s.temp.empty()) return;
    std::wstring temp = resolve(L"TempFolder", key, std::wstring(), nullptr, Candidate{nullptr, createMode});
    if (temp.empty()) {
        CStr system;
        system.GetTempPathW(L"_kodra5_");
        temp = static_cast<const std::wstring&>(system);
    }
    dep_fsCreateFolder(temp.c_str(), dep_secGetPublicDirSecurity(), 0);
    fsSetKodraTempPath(temp.c_str());
}

void resolveProgramAndData(frame::ProductSettings& s, int createMode) {
    if (!s.data.empty()) return;
    CStr baseName;
    baseName.GetModPath(frame::moduleHandle(), true);
    const std::wstring base = static_cast<const std::wstring&>(baseName);
    static const wchar_t* const programFiles[] = {L"kdrCmnOS.dll", nullptr};
    static const wchar_t* const dataFiles[] = {L"kodra5.ini", nullptr};
    const Candidate program{programFiles, kModeFiles};

    std::wstring programFolder, dataFolder;
    if (!s.oem.empty()) {
        programFolder = resolve(L"ProgramFolder", productKey(s.oem), base, L"", program);
        if (!programFolder.empty())
            dataFolder = resolve(L"DataFolder", productKey(s.oem), base, L"data", Candidate{nullptr, createMode});
        else
            s.oem.clear();  // until the next initialization reads OEM.INI again
    }
    if (s.oem.empty()) {
        programFolder = resolve(L"ProgramFolder", productKey(L""), base, L"", program);
        if (!programFolder.empty())
            dataFolder = resolve(L"DataFolder", productKey(L""), base, L"data", Candidate{dataFiles, kModeFiles});
    }
    if (programFolder.empty() || dataFolder.empty()) {
        std::wstring folder = folderOfModule();
        if (!folder.empty()) {
            if (programFolder.empty()) programFolder = folder;
            if (dataFolder.empty()) dataFolder = folder + L"\\DATA";
        }
    }
    fsSetKodraProgramPath(programFolder.c_str());
    fsSetKodraDataPath(dataFolder.c_str());
}

void resolveFolderTable(frame::ProductSettings& s, int createMode) {
    using Member = std::wstring frame::ProductSettings::*;
    static const struct {
        const wchar_t* valueName;
        Member member;
        const wchar_t* subFolder;
    } table[] = {
        {L"JournalFolder", &frame::ProductSettings::journal, L"journal"},
        {L"KeyFolder", &frame::ProductSettings::key, L"backup"},
        {L"LogFolder", &frame::ProductSettings::log, L"log"},
        {L"ReportFolder", &frame::ProductSettings::report, L"report"},
        {L"IntegrityFolder", &frame::ProductSettings::integrity, L"integ"},
        {L"CertificateFile", &frame::ProductSettings::certFile, nullptr},
        {L"VaultFolder", &frame::ProductSettings::sump, L"vault"},
        {L"MovedFolder", &frame::ProductSettings::moved, L"moved"},
        {L"FwDataFolder", &frame::ProductSettings::fwData, L"fw"},
    };
    const std::wstring key = productKey(s.oem);
    for (const auto& row : table) {
        std::wstring value = resolve(row.valueName, key, s.data, row.subFolder, Candidate{nullptr, createMode});
        if (value.empty() && row.subFolder) value = s.data.empty() ? row.subFolder : joined(s.data, row.subFolder);
        s.*row.member = value;
    }
}

void makeJournalUtf8(frame::ProductSettings& s) {
    if (s.journal.empty()) return;
    const own::UniqueOsText<> utf8(dep_strCurrToNewUtf8(s.journal.c_str(), -1));
    s.journalUtf8 = utf8 ? utf8.get() : "";
}

}  // namespace

std::wstring productKey(const std::wstring& vendor) {
    if (vendor.empty()) return KDR_PRODUCT_KEY;
    return L"Software\\QUELM Software\\Kodra\\" + vendor + L"\\5.0";
}

void resolveSettings(int flags) {
    frame::ProductSettings* s = frame::settings();
    if (!s) return;
    s->oem = readVendor();
    const int createMode = (flags & KDR_INIT_NO_CREATE) ? kModeExists : kModeCreate;
    resolveTemp(*s, productKey(s->oem), createMode);
    resolveProgramAndData(*s, createMode);
    resolveFolderTable(*s, createMode);
    makeJournalUtf8(*s);
}

}  // namespace kdr::config
