// CStr system queries: environment, registry, module names, temporary names, kernel-object names and
// the product's system variables.
#include "kdrbs/str.h"

#include "frame/os_owner.h"
#include "frame/settings.h"
#include "frame/win.h"
#include "kdrCmnOS.h"
#include "str/temp_draw.h"
#include "str/text.h"

#include <stdlib.h>

#include <vector>

namespace {

const wchar_t kProductKey[] = L"Software\\QUELM Software\\Kodra\\5.0";

// Once per process: whether the create-global privilege was tried, and whether global names are granted.
// Not locked; concurrent first calls may try the privilege twice, which is harmless.
volatile bool g_privilegeTried = false;
volatile bool g_globalGranted = true;

// The number appended to a temporary name: a fresh draw plus 1.
uint32_t drawTempNumber() { return kdr::str::drawTempValue() + 1; }

const std::wstring& settingOrEmpty(std::wstring kdr::frame::ProductSettings::*member) {
    static const std::wstring empty;
    kdr::frame::ProductSettings* s = kdr::frame::settings();
    return s ? s->*member : empty;
}

// Reads a value of the product key under root into at most bytes bytes; empty when absent. The value's
// type is not looked at: whatever is stored there is taken as text.
std::wstring readProductValue(const wchar_t* root, const wchar_t* name, uint32_t bytes) {
    kdr::own::UniqueOsRegistryKey key;
    if (dep_osRegistryOpen(root, kProductKey, KEY_READ, key.put()) != 0) return {};
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t), L'\0');
    const uint32_t rc = dep_osRegistryQueryAsText(key.get(), name, buffer.data(), bytes);
    return rc == 0 ? std::wstring(buffer.data()) : std::wstring();
}

}  // namespace

namespace kdr::str {

namespace {
// The last value drawn for a temporary name in this process.
volatile uint32_t g_lastTempDraw = 0;
}  // namespace

uint32_t drawTempValue() {
    uint64_t counter = 0;
    if (!dep_osQueryPerformanceCounter(&counter)) return static_cast<uint32_t>(rand());
    uint32_t value = static_cast<uint32_t>(counter) ^ dep_osGetCurrentThreadID() ^ g_lastTempDraw;
    g_lastTempDraw = value;
    return value & 0x0FFFFFFFu;
}

}  // namespace kdr::str

unsigned long CStr::GetEnvVar(const wchar_t* name) { return dep_strGetEnvVar(name, &m_text); }

unsigned long CStr::GetEnvVarS(const std::wstring& name) { return dep_strGetEnvVar(name.c_str(), &m_text); }

unsigned long CStr::ExpandEnvironment() {
    std::wstring source = m_text;
    return dep_osExpandEnvironment(source.c_str(), &m_text);
}

unsigned long CStr::GetUserFullName(const unsigned char* data, unsigned long length) {
    return dep_osGetUserFullName(data, length, &m_text);
}

unsigned long CStr::ConvertErrorToString(unsigned long code) { return dep_strConvertErrorToString(code, &m_text); }

unsigned long CStr::RegistryReadString(HKEY key, const wchar_t* name) {
    return dep_osRegistryReadString(key, name, &m_text);
}

unsigned long CStr::GetDate(bool flag) { return dep_strGetDate(&m_text, flag); }

unsigned long CStr::GetTime() { return dep_strGetTime(&m_text); }

unsigned long CStr::GetCurProcName() {
    m_text.clear();
    kdr::str::appendDecimal(m_text, dep_osGetCurrentProcessID());
    return 0;
}

unsigned long CStr::GetModName(void* module, bool flag) {
    unsigned long rc = dep_osGetModName(module, &m_text, flag);
    if (m_text.empty()) return GetCurProcName();
    return rc;
}

unsigned long CStr::GetModPath(void* module, bool flag) {
    unsigned long rc = GetModName(module, flag);
    if (rc == 0) DelFilePart(nullptr);
    return rc;
}

// The temporary folder: the special temp folder (special set), else TEMP, TMP or the current folder.
// Only a failure of the current-folder query is reported.
static unsigned long tempFolder(std::wstring& text, bool& special) {
    const std::wstring& folder = settingOrEmpty(&kdr::frame::ProductSettings::specialTemp);
    special = !folder.empty();
    if (special) {
        text = folder;
        return 0;
    }
    if ((dep_strGetEnvVar(L"TEMP", &text) == 0 && !text.empty()) ||
        (dep_strGetEnvVar(L"TMP", &text) == 0 && !text.empty()))
        return 0;
    return dep_fsGetCurFol(&text);
}

unsigned long CStr::GetTempPathW(const wchar_t* subFolder) {
    bool special = false;
    unsigned long rc = tempFolder(m_text, special);
    if (special) return 0;  // the sub-folder is not used
    if (subFolder && *subFolder) {
        AddFilePart(subFolder, nullptr);
        return 0;
    }
    return rc;
}

unsigned long CStr::GetTempFile(unsigned long* seed) {
    bool special = false;
    if (unsigned long rc = tempFolder(m_text, special)) return rc;
    if (!m_text.empty() && m_text.back() != L'\\') m_text.push_back(L'\\');
    m_text += L"unp";
    const size_t prefix = m_text.size();
    const bool fixed = seed && *seed;
    uint32_t used = 0;
    for (int candidate = 1; candidate <= 100; ++candidate) {
        uint32_t number = fixed ? static_cast<uint32_t>(*seed) : drawTempNumber();
        m_text.resize(prefix);
        kdr::str::appendDecimal(m_text, number);
        m_text += L".tmp";
        if (fixed) break;
        if (candidate == 100) break;  // taken untested
        if (dep_fsExistFile(m_text.c_str(), 0) == 0) {
            used = number;
            break;
        }
    }
    if (seed && !fixed) *seed = used;
    return 0;
}

unsigned long CStr::CreateKernelObjectName(const CStr& baseName, bool global) {
    if (baseName.m_text.empty() || baseName.m_text.find(L'\\') != std::wstring::npos) return ERROR_INVALID_PARAMETER;
    std::wstring name = baseName.m_text;
    const std::wstring& oem = settingOrEmpty(&kdr::frame::ProductSettings::oem);
    if (global && !oem.empty()) name += oem;
    m_text.swap(name);
    if (!dep_osIsWin2kOrBetter()) return 0;
    if (dep_osIsWinXPOrBetter() && !g_privilegeTried) {
        g_privilegeTried = true;
        if (dep_secSetPrivilege(KDR_PRIVILEGE_CREATE_GLOBAL, 1, nullptr, 1) != 0) g_globalGranted = false;
    }
    m_text.insert(0, global && g_globalGranted ? L"Global\\" : L"Local\\");
    return 0;
}

unsigned long CStr::GetSystemVariable(const wchar_t* name) {
    if (!name || !*name) return ERROR_INVALID_PARAMETER;
    m_text = readProductValue(L"HKEY_CURRENT_USER", name, 65536);
    if (m_text.empty()) m_text = readProductValue(L"HKEY_LOCAL_MACHINE", name, 32768);
    const std::wstring& data = settingOrEmpty(&kdr::frame::ProductSettings::data);
    if (m_text.empty() && !data.empty()) {
        CStr ini(data);
        ini.AddFilePart(L"kodra5.ini", nullptr);
        std::vector<wchar_t> buffer(32768, L'\0');
        uint32_t n = dep_osProfileReadString(ini.m_text.c_str(), L"parameters", name, buffer.data(), 32768);
        m_text.assign(buffer.data(), n < buffer.size() ? n : 0);
    }
    if (m_text.empty()) dep_strGetEnvVar(name, &m_text);
    return m_text.empty() ? ERROR_INVALID_PARAMETER : 0;
}
