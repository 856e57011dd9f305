#include "system_verdict.h"

#include <stdio.h>
#include <windows.h>

#include "kdrCmnBS.h"

namespace {

constexpr uint32_t kNoSignature = 0x800B0100;         // TRUST_E_NOSIGNATURE
constexpr uint32_t kSubjectFormUnknown = 0x800B0003;  // TRUST_E_SUBJECT_FORM_UNKNOWN: not a signable form
constexpr uint32_t kCapacity = 256;

std::wstring localTimeText(const KdrCalendarTime& t) {
    if (t.year == 0) return {};
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

}  // namespace

std::wstring trustCodeText(uint32_t code) {
    wchar_t hex[16];
    swprintf(hex, 16, L"0x%08X", code);
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = n ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
        reason.pop_back();
    return reason.empty() ? hex : std::wstring(hex) + L" (" + reason + L")";
}

SystemVerdict systemVerdict(const std::wstring& path, bool catalog) {
    SystemVerdict v;
    uint32_t status = 0;
    const uint32_t flags = KDR_SIGN_EMBEDDED | (catalog ? KDR_SIGN_CATALOG : 0);
    wchar_t catalogPath[MAX_PATH] = L"";
    v.code = GetFileSignatureStatus(path.c_str(), flags, &status, catalogPath, MAX_PATH, KDR_SIGN_OPEN_FILE);
    if (v.code != 0) {
        v.verdict = v.code == kNoSignature || v.code == kSubjectFormUnknown ? L"not signed" : L"invalid";
        return v;
    }
    v.verdict = L"valid";
    v.how = status == KDR_SIGN_STATUS_CATALOG ? L"catalog" : L"embedded";
    v.catalog = catalogPath;
    // The signer as the system reads it (from the catalog for a catalog verdict); a signer that cannot
    // be read leaves the verdict as it is.
    wchar_t program[kCapacity], link[kCapacity], issuer[kCapacity], subject[kCapacity];
    KdrCalendarTime time{};
    if (GetFileSignatureDetails(path.c_str(), flags, &status, program, kCapacity, link, kCapacity, issuer, kCapacity,
                                subject, kCapacity, &time, KDR_SIGN_OPEN_FILE) == 0) {
        v.subject = subject, v.issuer = issuer, v.program = program, v.link = link;
        v.time = localTimeText(time);
    }
    return v;
}
