/*
 * Sets up registry keys, registry values and files for a test and takes them away again in
 * destructors, so a test states its settings as local objects. The registry pieces share one
 * product root, from which productKey builds the paths. Failed registry writes are reported as
 * gtest failures, while the file functions return or record a result that the caller has to check.
 * ProductFolder has no cleanup of its own: its files stay in the scratch folder.
 */
#include "testing/product_prefix.h"

namespace kdrtest {

namespace {

const wchar_t kProductRoot[] = L"Software\\QUELM Software\\Kodra\\";

}  // namespace

std::wstring productKey(const std::wstring& vendor) {
    return std::wstring(kProductRoot) + (vendor.empty() ? L"" : vendor + L"\\") + L"5.0";
}

ScopedRegistryKey::ScopedRegistryKey(HKEY root, const std::wstring& path) : m_root(root), m_path(path) {
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr));
}

// The handle is closed before the tree is deleted, and is null when the constructor could not
// create the key.
ScopedRegistryKey::~ScopedRegistryKey() {
    if (m_key) RegCloseKey(m_key);
    RegDeleteTreeW(m_root, m_path.c_str());
}

void ScopedRegistryKey::set(const std::wstring& name, DWORD type, const void* data, DWORD size) const {
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(m_key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size));
}

// The size counts the terminating null, as REG_SZ data should: "ab" is stored as (2 + 1) * 2 = 6
// bytes.
ProductValue::ProductValue(HKEY root, const std::wstring& name, const std::wstring& text, const std::wstring& key)
    : ProductValue(root, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)), key) {}

ProductValue::ProductValue(HKEY root, const std::wstring& name, DWORD type, const void* data, DWORD size,
                           const std::wstring& key)
    : m_root(root), m_key(key), m_name(name) {
    HKEY h;
    DWORD disposition = 0;
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, &disposition));
    m_createdKey = disposition == REG_CREATED_NEW_KEY;
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(h);
}

ProductValue::~ProductValue() {
    // The value goes first, so that the counts below cover only what others put in the key.
    RegDeleteKeyValueW(m_root, m_key.c_str(), m_name.c_str());
    HKEY h;
    if (!m_createdKey || RegOpenKeyExW(m_root, m_key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return;
    // Starting at 1 keeps the key when the query fails.
    DWORD values = 1, subKeys = 1;
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(h);
    // RegDeleteKeyW refuses a key with subkeys but would take remaining values along, hence the
    // check of both counts.
    if (values == 0 && subKeys == 0) RegDeleteKeyW(m_root, m_key.c_str());
}

// Deletes the level above "5.0", so the vendor's own key goes too, while other vendors and the
// plain product key stay.
ScopedVendor::~ScopedVendor() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kProductRoot + m_name).c_str()); }

std::wstring ScopedVendor::key(const std::wstring& below) const {
    return productKey(m_name) + (below.empty() ? L"" : L"\\" + below);
}

void ScopedVendor::set(const std::wstring& valueName, const std::wstring& text) const {
    HKEY h;
    // ASSERT returns from the function on failure, so h is not used unset below.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, key().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(h, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(h);
}

ProductFolder::ProductFolder(const std::wstring& name, std::initializer_list<const wchar_t*> programs)
    : m_root(scratchFolder(name)) {
    std::vector<const wchar_t*> files = {L"kdrCmnBS.dll", L"kdrCmnOS.dll", L"kdrCmnIS.dll"};
    files.insert(files.end(), programs.begin(), programs.end());
    // One failed copy clears m_copied for good, but the remaining files are still tried.
    for (const wchar_t* file : files)
        if (!CopyFileW(besideSelf(file).c_str(), (*this / file).c_str(), FALSE)) m_copied = false;
}

std::wstring ProductFolder::makeFolder(const std::wstring& relative) const {
    const std::wstring path = *this / relative;
    // Makes one level only, so the parent must exist; the path is returned whatever the result.
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

bool ProductFolder::writeText(const std::wstring& relative, const std::string& text) const {
    return writeFileBytes(*this / relative, text.data(), text.size());
}

bool ProductFolder::writeOem(const std::wstring& vendor) const {
    return writeText(L"OEM.INI", "[OEM]\r\nVendor=" + std::string(vendor.begin(), vendor.end()) + "\r\n");
}

bool ScopedDataFolder::write(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = m_folder + L"\\" + name;
    // Noted before writing, so that a partly written file is deleted too.
    m_written.push_back(path);
    return writeFileBytes(path, bytes.data(), bytes.size());
}

void ScopedDataFolder::removeWritten() {
    for (const std::wstring& path : m_written) DeleteFileW(path.c_str());
    // RemoveDirectoryW takes only an empty folder: the files must go first, and a folder holding
    // anything else stays.
    if (m_created) RemoveDirectoryW(m_folder.c_str());
}

}  // namespace kdrtest
