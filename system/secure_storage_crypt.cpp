// CRYPT32 for the older secure-storage format: loaded by name on first need, kept until the last
// detach. Two threads may load it at once; the first to publish its entries wins and the other drops
// its extra reference, so both use the same module and entries.
#include "system/secure_storage.h"

#include <new>

namespace kdr::sys {

namespace {

DataProtection* volatile g_entries = nullptr;

}  // namespace

const DataProtection* dataProtection() {
    if (DataProtection* known = g_entries) return known;
    HMODULE module = LoadLibraryW(L"CRYPT32.DLL");
    if (!module) return nullptr;
    auto protect = reinterpret_cast<DataProtection::Protect>(
        reinterpret_cast<void*>(GetProcAddress(module, "CryptProtectData")));
    auto unprotect = reinterpret_cast<DataProtection::Unprotect>(
        reinterpret_cast<void*>(GetProcAddress(module, "CryptUnprotectData")));
    DataProtection* mine = protect && unprotect ? new (std::nothrow) DataProtection{module, protect, unprotect} : nullptr;
    if (!mine) {
        FreeLibrary(module);
        return nullptr;
    }
    void* before = InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_entries), mine, nullptr);
    if (before) {
        FreeLibrary(module);
        delete mine;
        return static_cast<DataProtection*>(before);
    }
    return mine;
}

void releaseDataProtectionLibrary() {
    auto* entries = static_cast<DataProtection*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_entries), nullptr));
    if (!entries) return;
    FreeLibrary(entries->module);
    delete entries;
}

}  // namespace kdr::sys
