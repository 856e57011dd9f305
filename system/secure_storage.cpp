// Secure storage of small secrets under the product's machine key: the b-form of names and values,
// the scrambled value block, the access lists of the two stores, and the one-time conversion of values
// that the system's data-protection service protected.
#include "kdrbs/secure.h"

#include "codec/marked.h"
#include "config/init_state.h"
#include "kdrCmnIS.h"
#include "kdrCmnOS.h"
#include "kdrbs/config.h"
#include "kdrbs/frame.h"
#include "system/secure_storage.h"
#include "system/security_owners.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace kdr::sys {

namespace {

// --- settings ------------------------------------------------------------------------------------

constexpr size_t kEntropyMax = 256;
constexpr size_t kDefaultEntropyBytes = 21;  // the first 21 bytes of the text's UTF-16LE form, not 42

volatile LONG g_key = static_cast<LONG>(KDR_SECURE_DEFAULT_KEY);
std::array<uint8_t, kEntropyMax> g_entropy;
size_t g_entropyLength = 0;
bool g_entropySet = false;

std::vector<uint8_t> defaultEntropy() {
    const char text[] = KDR_SECURE_DEFAULT_ENTROPY;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; text[i] && bytes.size() < kDefaultEntropyBytes; ++i) {
        bytes.push_back(static_cast<uint8_t>(text[i]));
        if (bytes.size() < kDefaultEntropyBytes) bytes.push_back(0);
    }
    return bytes;
}

// --- keys ----------------------------------------------------------------------------------------

constexpr REGSAM kWriteAccess = KEY_ALL_ACCESS;  // 0xF003F
constexpr REGSAM kReadAccess = KEY_READ;          // 0x20019

uint32_t openStore(bool protectedStore, REGSAM access, KeyOwner& key) {
    const std::wstring path = storeKeyPath(fsGetKodraOemString(), protectedStore);
    return static_cast<uint32_t>(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.put()));
}

std::optional<std::wstring> valueName(const std::wstring& name, bool protectedStore) {
    if (!protectedStore) return name;
    return toBForm(name);
}

bool withinLimits(const std::wstring& name, const std::wstring& secret, bool protectedStore) {
    return name.size() <= (protectedStore ? kProtectedNameMax : kNameMax) && secret.size() <= kSecretMax;
}

uint32_t writeSecret(const std::wstring& name, const std::wstring& secret, bool protectedStore) {
    if (!withinLimits(name, secret, protectedStore)) return ERROR_INVALID_PARAMETER;
    std::optional<std::wstring> value = valueName(name, protectedStore);
    std::optional<std::vector<uint8_t>> block = secretBlock(secret, storageKey());
    if (!value || !block) return ERROR_NOT_ENOUGH_MEMORY;
    KeyOwner key;
    if (uint32_t rc = openStore(protectedStore, kWriteAccess, key)) return rc;
    return static_cast<uint32_t>(RegSetValueExW(key.get(), value->c_str(), 0, REG_BINARY, block->data(),
                                                static_cast<DWORD>(block->size())));
}

// The value's bytes (at most 4096) and its type.
uint32_t readValue(HKEY key, const std::wstring& value, std::vector<uint8_t>& data, DWORD& type) {
    data.assign(kDataMax, 0);
    DWORD size = static_cast<DWORD>(data.size());
    LONG rc = RegQueryValueExW(key, value.c_str(), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    data.resize(std::min<size_t>(size, kDataMax));
    return 0;
}

// --- access lists --------------------------------------------------------------------------------

struct Sids {
    SidOwner administrators, system, everyone;
    bool ok() const { return administrators && system && everyone; }
};

Sids makeSids() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY, world = SECURITY_WORLD_SID_AUTHORITY;
    Sids s;
    PSID sid = nullptr;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid))
        s.administrators = SidOwner(sid);
    if (AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
        s.system = SidOwner(sid);
    if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) s.everyone = SidOwner(sid);
    return s;
}

// An access list of access-allowed entries in the given order, without inheritance flags.
struct AclEntry {
    PSID sid;
    DWORD mask;
};

std::vector<uint8_t> makeAcl(std::initializer_list<AclEntry> entries) {
    DWORD size = sizeof(ACL);
    for (const AclEntry& e : entries) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(e.sid);
    std::vector<uint8_t> acl((size + 3) & ~3u);
    auto* list = reinterpret_cast<PACL>(acl.data());
    if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION)) return {};
    for (const AclEntry& e : entries)
        if (!AddAccessAllowedAce(list, ACL_REVISION, e.mask, e.sid)) return {};
    return acl;
}

void createStoreKey(bool protectedStore, std::vector<uint8_t>& acl) {
    if (acl.empty()) return;
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE))
        return;
    const std::wstring path = storeKeyPath(fsGetKodraOemString(), protectedStore);
    KeyOwner key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kWriteAccess, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS)
        return;
    RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &sd);
}

// --- conversion ----------------------------------------------------------------------------------

// The binary values of a store, by value name. Names are gathered before any value is rewritten: the
// enumeration is not defined while the key changes. A name too long for the 512-character buffer is
// passed over rather than ending the walk, so that one odd value does not keep the rest unconverted.
std::vector<std::wstring> binaryValueNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[kNameMax + 1];
    constexpr DWORD kWalkMax = 1u << 20;
    for (DWORD index = 0; index < kWalkMax; ++index) {
        DWORD length = kNameMax + 1, type = 0;
        LONG rc = RegEnumValueW(key, index, name, &length, nullptr, &type, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        if (type == REG_BINARY) names.emplace_back(name, std::min<DWORD>(length, kNameMax));
    }
    return names;
}

void convertStore(bool protectedStore, bool useDataProtection) {
    KeyOwner key;
    if (openStore(protectedStore, kWriteAccess, key)) return;
    for (const std::wstring& value : binaryValueNames(key.get())) {
        std::optional<std::wstring> name = protectedStore ? fromBForm(value) : value;
        if (!name) continue;
        std::vector<uint8_t> data;
        DWORD type = 0;
        if (readValue(key.get(), value, data, type) || type != REG_BINARY) continue;
        // A value in the current format is left alone: without the data-protection service the older
        // format is plain text, which current data would pass for.
        if (secretOfBlock(data.data(), data.size(), storageKey())) continue;
        std::optional<std::wstring> secret = olderSecret(data.data(), data.size(), useDataProtection);
        if (secret) writeSecret(*name, *secret, protectedStore);
    }
}

// Wide text of at most max characters from bytes, up to the first NUL.
std::wstring wideText(const uint8_t* data, size_t size, size_t max) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size && text.size() < max; i += 2) {
        wchar_t c = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace

uint32_t storageKey() { return static_cast<uint32_t>(g_key); }

std::vector<uint8_t> olderEntropy() {
    if (!g_entropySet) return defaultEntropy();
    return std::vector<uint8_t>(g_entropy.begin(), g_entropy.begin() + g_entropyLength);
}

void resetStorageSettings() {
    InterlockedExchange(&g_key, static_cast<LONG>(KDR_SECURE_DEFAULT_KEY));
    g_entropySet = false;
    g_entropyLength = 0;
}

std::optional<std::wstring> toBForm(const std::wstring& text) {
    if (text.empty()) return std::wstring();
    std::wstring out(markedTextCapacity(text.size()), L'\0');
    if (base64EncodeWideMarked(out.data(), text.c_str()) != 0) return std::nullopt;
    out.resize(wcslen(out.c_str()));
    return out;
}

std::optional<std::wstring> fromBForm(const std::wstring& text) {
    if (text.size() < 2 || !(text[0] == L'b' || text[0] == L'B') || text[1] != L'?') return text;
    // Marked text of n characters decodes to fewer than n wide characters.
    std::wstring out(text.size() + 1, L'\0');
    if (base64DecodeWideMarked(static_cast<uint32_t>(out.size()), text.c_str(), out.data()) != 0) return std::nullopt;
    out.resize(wcslen(out.c_str()));
    return out;
}

std::wstring storeKeyPath(const std::wstring& vendor, bool protectedStore) {
    return config::productKey(vendor) + (protectedStore ? L"\\SS\\Prot" : L"\\SS");
}

std::optional<std::vector<uint8_t>> secretBlock(const std::wstring& secret, uint32_t key) {
    std::optional<std::wstring> text = toBForm(secret);
    if (!text) return std::nullopt;
    const size_t bytes = (text->size() + 1) * sizeof(wchar_t);
    std::vector<uint8_t> block(std::max(bytes, kBlockMin), 0);
    memcpy(block.data(), text->c_str(), bytes);
    if (cyphSimpleCode(block.data(), block.size(), key) != 0) return std::nullopt;
    return block;
}

std::optional<std::wstring> secretOfBlock(const uint8_t* data, size_t size, uint32_t key) {
    if (!data || size < kBlockMin || size > kDataMax || size % 2) return std::nullopt;
    std::vector<uint8_t> block(data, data + size);
    if (cyphSimpleCode(block.data(), block.size(), key) != 0) return std::nullopt;
    const std::wstring text = wideText(block.data(), block.size(), block.size() / 2);
    const size_t used = (text.size() + 1) * sizeof(wchar_t);
    if (used > size || size != std::max(used, kBlockMin)) return std::nullopt;
    if (std::any_of(block.begin() + used, block.end(), [](uint8_t b) { return b != 0; })) return std::nullopt;
    if (!text.empty() && (text.size() < 2 || text[1] != L'?' || (text[0] != L'b' && text[0] != L'B')))
        return std::nullopt;
    return fromBForm(text);
}

std::optional<std::wstring> olderSecret(const uint8_t* data, size_t size, bool useDataProtection) {
    if (!data && size) return std::nullopt;
    if (!useDataProtection) {
        std::optional<std::wstring> text = fromBForm(wideText(data, size, kDataMax / 2));
        if (text && text->size() > kOlderSecretMax) text->resize(kOlderSecretMax);
        return text;
    }
    const DataProtection* dp = dataProtection();
    if (!dp) return std::nullopt;
    std::vector<uint8_t> in(data, data + size), entropy = olderEntropy();
    DATA_BLOB input{static_cast<DWORD>(in.size()), in.data()};
    DATA_BLOB salt{static_cast<DWORD>(entropy.size()), entropy.data()};
    DATA_BLOB output{0, nullptr};
    if (!dp->unprotect(&input, nullptr, entropy.empty() ? nullptr : &salt, nullptr, nullptr,
                       CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;
    LocalOwner plain(output.pbData);
    return wideText(output.pbData, output.cbData, kOlderSecretMax);
}

}  // namespace kdr::sys

using namespace kdr::sys;

extern "C" uint32_t KDR_CALL cmnsInitializeSecureStorage(void) try {
    kdr::config::InitScope init;
    Sids sids = makeSids();
    if (!sids.ok()) return 0;
    // The protected store's list, and the same with Everyone's reading right for the store.
    std::vector<uint8_t> protectedAcl =
        makeAcl({{sids.administrators.get(), GENERIC_ALL}, {sids.system.get(), GENERIC_ALL}});
    std::vector<uint8_t> storeAcl = makeAcl({{sids.administrators.get(), GENERIC_ALL},
                                             {sids.system.get(), GENERIC_ALL},
                                             {sids.everyone.get(), GENERIC_READ}});
    createStoreKey(false, storeAcl);
    createStoreKey(true, protectedAcl);
    return 0;
} catch (...) {
    return 0;
}

extern "C" uint32_t KDR_CALL cmnsWriteSecureData(const wchar_t* name, const wchar_t* secret, int protectedStore) try {
    if (!name || !secret) return ERROR_INVALID_PARAMETER;
    kdr::config::InitScope init;
    return writeSecret(name, secret, protectedStore != 0);
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

extern "C" uint32_t KDR_CALL cmnsReadSecureData(const wchar_t* name, wchar_t* buffer, uint32_t count,
                                                int protectedStore) try {
    if (!buffer || count == 0) return ERROR_INVALID_PARAMETER;
    buffer[0] = L'\0';
    if (!name) return ERROR_INVALID_PARAMETER;
    kdr::config::InitScope init;
    std::optional<std::wstring> value = valueName(name, protectedStore != 0);
    if (!value) return ERROR_NOT_ENOUGH_MEMORY;
    KeyOwner key;
    if (uint32_t rc = openStore(protectedStore != 0, kReadAccess, key)) return rc;
    std::vector<uint8_t> data;
    DWORD type = 0;
    if (uint32_t rc = readValue(key.get(), *value, data, type)) return rc;
    key.reset();
    if (type != REG_BINARY) return ERROR_INVALID_DATA;
    std::optional<std::wstring> secret = secretOfBlock(data.data(), data.size(), storageKey());
    if (!secret) return ERROR_INVALID_DATA;
    const size_t n = std::min<size_t>(secret->size(), count - 1);
    wmemcpy(buffer, secret->c_str(), n);
    buffer[n] = L'\0';
    return 0;
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
}

extern "C" uint32_t KDR_CALL cmnsUpdateSecureStorageToV2(void) try {
    kdr::config::InitScope init;
    const bool useDataProtection = dep_osIsWin2kOrBetter() && dataProtection() != nullptr;
    convertStore(true, useDataProtection);
    convertStore(false, useDataProtection);
    return 0;
} catch (...) {
    return 0;
}

extern "C" void KDR_CALL cmnsSetStorageKey(uint32_t key) { InterlockedExchange(&g_key, static_cast<LONG>(key)); }

extern "C" uint32_t KDR_CALL cmnsGetStorageKey(void) { return storageKey(); }

extern "C" uint32_t KDR_CALL cmnsSetOlderEntropy(const void* bytes, uint32_t length) {
    if (!bytes) {
        g_entropySet = false;
        g_entropyLength = 0;
        return 0;
    }
    if (length > kEntropyMax) return ERROR_INVALID_PARAMETER;
    memcpy(g_entropy.data(), bytes, length);
    g_entropyLength = length;
    g_entropySet = true;
    return 0;
}
