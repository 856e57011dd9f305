#include "sync/lock_name.h"

#include "frame/settings.h"
#include "kdrCmnOS.h"

#include <cwchar>

namespace kdr::sync {

LockName kernelObjectName(const wchar_t* name) {
    if (!name || !*name || std::wcschr(name, L'\\')) return {};
    LockName result = name;
    if (const frame::ProductSettings* s = frame::settings()) result += s->oem;
    if (dep_osIsWin2kOrBetter()) result.insert(0, L"Global\\");
    return result;
}

std::string narrowName(const wchar_t* name) {
    std::string out;
    for (; name && *name; ++name) out.push_back(*name < 0x80 ? static_cast<char>(*name) : '?');
    return out;
}

std::wstring wideName(const char* name) {
    std::wstring out;
    for (; name && *name; ++name) out.push_back(static_cast<unsigned char>(*name));
    return out;
}

}  // namespace kdr::sync
