#include "kdrCmnOS.h"
#include "cmnos/no_throw.h"
#include "frame/win.h"

#include <string.h>
#include <wchar.h>

namespace {

// Accepts the long or the short name in any case, but only as a whole; another name gives null.
HKEY rootByName(const wchar_t* name) {
    struct Root {
        const wchar_t* longName;
        const wchar_t* shortName;
        HKEY key;
    };
    static const Root roots[] = {
        {L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
        {L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},
        {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},
        {L"HKEY_USERS", L"HKU", HKEY_USERS},
    };
    for (const Root& r : roots)
        if (_wcsicmp(name, r.longName) == 0 || _wcsicmp(name, r.shortName) == 0) return r.key;
    return nullptr;
}

bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

extern "C" uint32_t KDR_CALL dep_osRegistryOpen(const wchar_t* root, const wchar_t* subKey, uint32_t access,
                                                 void** key) {
    if (!root || !subKey || !key) return ERROR_INVALID_PARAMETER;
    *key = nullptr;
    HKEY base = rootByName(root);
    if (!base) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    LONG rc = RegOpenKeyExW(base, subKey, 0, access, &opened);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    *key = opened;
    return 0;
}

extern "C" uint32_t KDR_CALL dep_osRegistryClose(void* key) {
    if (!key) return 0;
    return static_cast<uint32_t>(RegCloseKey(static_cast<HKEY>(key)));
}

namespace {

// Reads the value's bytes into buffer and ends them with a 0; textOnly refuses values that are not text.
uint32_t queryTerminated(void* key, const wchar_t* name, wchar_t* buffer, uint32_t bytes, bool textOnly) {
    if (!key || !buffer || bytes < sizeof(wchar_t)) return ERROR_INVALID_PARAMETER;
    buffer[0] = 0;
    DWORD type = 0;
    // One character is kept back: a stored value need not carry its terminator.
    DWORD size = (bytes / sizeof(wchar_t) - 1) * sizeof(wchar_t);
    LONG rc = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (rc != ERROR_SUCCESS) {
        buffer[0] = 0;
        return static_cast<uint32_t>(rc);
    }
    // The type is known only after the read, so the bytes are already in the buffer and have to be
    // hidden again.
    if (textOnly && !isText(type)) {
        buffer[0] = 0;
        return ERROR_INVALID_DATA;
    }
    // An odd last byte is cut off with the terminator rather than read past.
    buffer[size / sizeof(wchar_t)] = 0;
    return 0;
}

}  // namespace

extern "C" uint32_t KDR_CALL dep_osRegistryQueryString(void* key, const wchar_t* name, wchar_t* buffer,
                                                        uint32_t bytes) {
    return queryTerminated(key, name, buffer, bytes, true);
}

// Nothing is converted: the stored bytes are taken as characters, so a REG_DWORD of 0x00410042
// reads as BA.
extern "C" uint32_t KDR_CALL dep_osRegistryQueryAsText(void* key, const wchar_t* name, wchar_t* buffer,
                                                        uint32_t bytes) {
    return queryTerminated(key, name, buffer, bytes, false);
}

extern "C" uint32_t KDR_CALL dep_osRegistryReadString(void* key, const wchar_t* name, std::wstring* value) {
    if (!key || !value) return ERROR_INVALID_PARAMETER;
    return kdr::os::filledOrNoMemory(value, [&]() -> uint32_t {
        value->clear();
        DWORD type = 0, size = 0;
        LONG rc = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type, nullptr, &size);
        for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 8; ++attempt) {
            if (!isText(type)) return ERROR_INVALID_DATA;
            // Room for a terminator the stored value may lack; the value may grow between the calls.
            std::wstring buffer(size / sizeof(wchar_t) + 2, L'\0');
            uint32_t q = dep_osRegistryQueryString(key, name, buffer.data(),
                                                   static_cast<uint32_t>(buffer.size() * sizeof(wchar_t)));
            if (q != ERROR_MORE_DATA) {
                if (q == 0) value->assign(buffer.c_str());
                return q;
            }
            rc = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, &type, nullptr, &size);
        }
        return rc == ERROR_SUCCESS ? ERROR_MORE_DATA : static_cast<uint32_t>(rc);
    });
}

// Returns the number of characters without the terminator. A missing entry gives an empty string
// and 0, which looks the same as an entry that is present but empty.
extern "C" uint32_t KDR_CALL dep_osProfileReadString(const wchar_t* file, const wchar_t* section,
                                                      const wchar_t* keyName, wchar_t* buffer, uint32_t capacity) {
    if (!file || !buffer || capacity == 0) return 0;
    return GetPrivateProfileStringW(section, keyName, L"", buffer, capacity, file);
}
