// CRYPT32 for the older secure-storage format: loaded by name on first need, kept until the last
// detach. Two threads may load it at once; the first to publish its entries wins and the other drops
// its extra reference, so both use the same module and entries.
#include "system/secure_storage.h"

#include <new>
#include <utility>

namespace kdr::sys {

namespace {

DataProtection* volatile g_entries = nullptr;

}  // namespace

const DataProtection* dataProtection() {
    if (DataProtection* known = g_entries) return known;
    own::UniqueModule module(LoadLibraryW(L"CRYPT32.DLL"));
    if (!module) return nullptr;
    auto protect = reinterpret_cast<DataProtection::Protect>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "CryptProtectData")));
    auto unprotect = reinterpret_cast<DataProtection::Unprotect>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "CryptUnprotectData")));
    if (!protect || !unprotect) return nullptr;
    DataProtection* mine = new (std::nothrow) DataProtection{std::move(module), protect, unprotect};
    if (!mine) return nullptr;
    void* before = InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_entries), mine, nullptr);
    if (before) {
        delete mine;  // and its reference to the module
        return static_cast<DataProtection*>(before);
    }
    return mine;
}

void releaseDataProtectionLibrary() {
    auto* entries = static_cast<DataProtection*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_entries), nullptr));
    delete entries;  // its module with it
}

}  // namespace kdr::sys
