// Internal view of the secure storage: the b-form, the value block, the older format and the
// data-protection library, for the exports and for tests.
#pragma once

#include "frame/owner.h"
#include "frame/win.h"

#include <wincrypt.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace kdr::sys {

// The characters of a name or secret that fit its store and come back whole from a read.
constexpr size_t kNameMax = 511, kProtectedNameMax = 190, kSecretMax = 766;
// The block read back, the padded size of a value, what the conversion keeps of an older secret.
constexpr size_t kDataMax = 4096, kBlockMin = 64, kOlderSecretMax = 511;

// The b-form: "" stays "", other text becomes "b?" and the base64 text of its UTF-16LE bytes.
// Nothing without memory.
std::optional<std::wstring> toBForm(const std::wstring& text);
// Text not starting with "b?" (either case) as it stands, else the decoded text; nothing for marked
// text that does not decode.
std::optional<std::wstring> fromBForm(const std::wstring& text);

// The store key below HKEY_LOCAL_MACHINE for the OEM vendor (may be empty).
std::wstring storeKeyPath(const std::wstring& vendor, bool protectedStore);

// The scrambled value data of a secret: its b-form with its NUL, zero-padded to 64 bytes.
std::optional<std::vector<uint8_t>> secretBlock(const std::wstring& secret, uint32_t key);
// The secret of value data as secretBlock writes it; nothing for data of another layout (the wrong
// size, no terminator, padding that is not zero, marked text that does not decode).
std::optional<std::wstring> secretOfBlock(const uint8_t* data, size_t size, uint32_t key);

// The secret of older-format data: unprotected by the data-protection service with the older entropy
// (useDataProtection), else the stored text itself, plain or in b-form; at most 511 characters.
// Nothing when it cannot be unprotected or decoded.
std::optional<std::wstring> olderSecret(const uint8_t* data, size_t size, bool useDataProtection);

// The settings of the storage.
uint32_t storageKey();
std::vector<uint8_t> olderEntropy();
void resetStorageSettings();

// CRYPT32's two entries, loaded on first need; null when the library or an entry is missing.
struct DataProtection {
    using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, void*, void*, DWORD, DATA_BLOB*);
    using Unprotect = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, void*, void*, DWORD, DATA_BLOB*);
    kdr::own::UniqueModule module;
    Protect protect;
    Unprotect unprotect;
};
const DataProtection* dataProtection();
// Frees CRYPT32 and forgets its entries (the last detach); the next use loads it again.
void releaseDataProtectionLibrary();
// The last detach's step: the library and the storage settings.
void releaseDataProtection();

}  // namespace kdr::sys
