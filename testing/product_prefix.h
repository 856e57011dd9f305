// The product's state in the Wine prefix as the tests set it up: values under its registry keys, an
// OEM vendor of the test's own, a product folder with copies of the libraries, the library's data
// folder, and the library attached with chosen folders. Each piece removes what it wrote when it goes,
// so that tests of one prefix do not see each other's settings.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/win.h"
#include "kdrbs/frame.h"
#include "testing/kdr_test.h"

namespace kdrtest {

// The product's settings key below HKLM or HKCU ("Software\QUELM Software\Kodra\5.0"), or the one
// of an OEM vendor ("...\Kodra\<vendor>\5.0").
std::wstring productKey(const std::wstring& vendor = L"");

// A registry key of the test's own (created, with whatever is put below it removed at the end).
class ScopedRegistryKey {
public:
    ScopedRegistryKey(HKEY root, const std::wstring& path);
    ~ScopedRegistryKey();
    ScopedRegistryKey(const ScopedRegistryKey&) = delete;
    ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;

    HKEY get() const { return m_key; }  // open with all access; null when it could not be created
    const std::wstring& path() const { return m_path; }
    void set(const std::wstring& name, DWORD type, const void* data, DWORD size) const;

private:
    HKEY m_root;
    std::wstring m_path;
    HKEY m_key = nullptr;
};

// A value under a product key (the plain one unless another is given) that removes itself, and the key
// with it when the value created the key and nothing else was put there meanwhile.
class ProductValue {
public:
    ProductValue(HKEY root, const std::wstring& name, const std::wstring& text, const std::wstring& key = productKey());
    ProductValue(HKEY root, const std::wstring& name, DWORD type, const void* data, DWORD size,
                 const std::wstring& key = productKey());
    ~ProductValue();
    ProductValue(const ProductValue&) = delete;
    ProductValue& operator=(const ProductValue&) = delete;

private:
    HKEY m_root;
    std::wstring m_key, m_name;
    bool m_createdKey = false;
};

// An OEM vendor of the test's own: whatever is written below its key of the machine's product
// settings goes with it.
class ScopedVendor {
public:
    explicit ScopedVendor(const std::wstring& stem) : m_name(uniqueName(stem)) {}
    ~ScopedVendor();
    ScopedVendor(const ScopedVendor&) = delete;
    ScopedVendor& operator=(const ScopedVendor&) = delete;

    const std::wstring& name() const { return m_name; }
    // The vendor's settings key, or a key below it (e.g. L"SS").
    std::wstring key(const std::wstring& below = L"") const;
    // A text value of the vendor's settings key.
    void set(const std::wstring& valueName, const std::wstring& text) const;

private:
    std::wstring m_name;
};

// A product folder of the test: copies of the three libraries and of the given programs of the build
// (e.g. L"kdrtool.exe"), beside which the library finds its OEM.INI and its data.
class ProductFolder {
public:
    ProductFolder(const std::wstring& name, std::initializer_list<const wchar_t*> programs);
    bool ok() const { return m_copied; }  // every copy was made
    const std::wstring& root() const { return m_root; }
    std::wstring operator/(const std::wstring& relative) const { return m_root + L"\\" + relative; }
    std::wstring makeFolder(const std::wstring& relative) const;
    bool writeText(const std::wstring& relative, const std::string& text) const;
    // The OEM.INI that names the folder's vendor.
    bool writeOem(const std::wstring& vendor) const;

private:
    std::wstring m_root;
    bool m_copied = true;
};

// The folders an attach is given; an empty one goes as null, for the library's own choice.
struct LibraryFolders {
    std::wstring program, data, temp;
};

inline int attachLibrary(const LibraryFolders& folders) {
    auto arg = [](const std::wstring& folder) { return folder.empty() ? nullptr : folder.c_str(); };
    return kdrcmnbsDllMain(1, arg(folders.program), arg(folders.data), arg(folders.temp));
}

inline void detachLibrary() { kdrcmnbsDllMain(0, nullptr, nullptr, nullptr); }

// The library attached with chosen folders until the object goes or detach() is called.
class ScopedAttach {
public:
    explicit ScopedAttach(const LibraryFolders& folders = {}) : m_rc(attachLibrary(folders)) {}
    ~ScopedAttach() { detach(); }
    ScopedAttach(const ScopedAttach&) = delete;
    ScopedAttach& operator=(const ScopedAttach&) = delete;
    int rc() const { return m_rc; }  // the attach's result
    void detach() {
        if (m_rc == 0 && !m_detached) detachLibrary();
        m_detached = true;
    }

private:
    int m_rc;
    bool m_detached = false;
};

// A test with the library attached with the folders given to the constructor, detached in TearDown.
// A derived fixture's SetUp calls this one first (ASSERT_NO_FATAL_FAILURE(AttachedLibrary::SetUp())).
class AttachedLibrary : public ::testing::Test {
protected:
    explicit AttachedLibrary(LibraryFolders folders = {}) : m_folders(std::move(folders)) {}
    void SetUp() override {
        m_attach.emplace(m_folders);
        ASSERT_EQ(0, m_attach->rc());
    }
    void TearDown() override { m_attach.reset(); }
    const LibraryFolders& folders() const { return m_folders; }

private:
    LibraryFolders m_folders;
    std::optional<ScopedAttach> m_attach;
};

// The attached library's data folder set to a folder of the test (created when missing) while the
// object lives; the files written there, and the folder when it was made here, go with it.
class ScopedDataFolder {
public:
    explicit ScopedDataFolder(const std::wstring& folder)
        : m_folder(folder), m_created(CreateDirectoryW(folder.c_str(), nullptr) != 0), m_previous(fsGetKodraDataPath()) {
        fsSetKodraDataPath(m_folder.c_str());
    }
    ~ScopedDataFolder() {
        fsSetKodraDataPath(m_previous.empty() ? nullptr : m_previous.c_str());
        removeWritten();
    }
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

    const std::wstring& path() const { return m_folder; }
    // A file of the data folder, such as the product's L"kodra5.ini", of exactly these bytes.
    bool write(const std::wstring& name, const std::string& bytes);

private:
    void removeWritten();

    std::wstring m_folder;
    bool m_created;
    std::wstring m_previous;
    std::vector<std::wstring> m_written;
};

}  // namespace kdrtest
