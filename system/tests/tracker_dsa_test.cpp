// The change-journal shortcut of the DSA file check over the stand-in tracker: a verified file gets
// its checkpoint, the next check of the unchanged file takes the shortcut, a change brings the
// verification back, and neither an expected signature nor an MD5 stamp can ride on the shortcut.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "frame/settings.h"
#include "frame/win.h"
#include "integrity/tracker_handle.h"
#include "kdrbs/dsa.h"
#include "kdrbs/usn.h"
#include "system/tests/tracker_service.h"
#include "testing/kdr_test.h"

namespace {

constexpr uint32_t kTracked = KDR_DSA_MODE_TRACKED | KDR_DSA_SELECT_ANY;  // 0x11
constexpr uint64_t kVerifiedBit = 0x8000000000000000ull;

class TrackedDsa : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(kdrtest::TrackerService::shared(), nullptr);
        // The shared handle is opened afresh, on the stand-in's device.
        kdr::integrity::releaseTrackerHandle();
        m_folder = kdrtest::scratchFolder(L"tracked-dsa");
    }
    void TearDown() override { kdr::integrity::releaseTrackerHandle(); }

    std::wstring copyFixture(const wchar_t* name) {
        const std::wstring to = m_folder + L"\\" + name;
        EXPECT_TRUE(CopyFileW(kdrtest::sourcePath(std::wstring(L"integrity/tests/data/") + name).c_str(), to.c_str(),
                              FALSE));
        return to;
    }
    // The key of the last check: 0 when the shortcut answered, the verifying key otherwise.
    uint32_t check(const std::wstring& path, uint32_t flags, const uint8_t* expected = nullptr, bool* ok = nullptr) {
        uint32_t key = 99;
        const bool result = DSA_FileVerifyWithSigCompare(path.c_str(), expected, nullptr, flags, &key, nullptr);
        if (ok) *ok = result;
        EXPECT_TRUE(ok || result);
        return key;
    }
    uint64_t checkpointMask(const std::wstring& path) {
        const UsnCheckpointRecord r{path.c_str(), nullptr, nullptr};
        uint64_t mask = 0;
        uint32_t answer = 0;
        EXPECT_EQ(usnGetMaskFileCheckpoint(nullptr, &r, &mask, &answer), 0u);
        return answer ? mask : 0;
    }

    std::wstring m_folder;
};

TEST_F(TrackedDsa, ShortcutAfterVerificationUntilTheFileChanges) {
    const std::wstring file = copyFixture(L"signed_text_key2.txt");
    const unsigned attempts = kdr::integrity::trackerOpenAttempts();
    EXPECT_EQ(checkpointMask(file), 0u);
    EXPECT_EQ(check(file, kTracked), 2u);  // verified
    EXPECT_EQ(checkpointMask(file), kVerifiedBit);
    EXPECT_EQ(check(file, kTracked), 0u);  // the shortcut
    EXPECT_EQ(check(file, kTracked), 0u);
    EXPECT_EQ(kdr::integrity::trackerOpenAttempts(), attempts + 1);

    // A line break more leaves the signature valid but the file changed: verified again, then the
    // shortcut again.
    HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "\n", 1, &written, nullptr);
    CloseHandle(h);
    EXPECT_EQ(check(file, kTracked), 2u);
    EXPECT_EQ(check(file, kTracked), 0u);

    // Without the tracked mode, or with 0x2000, the file is verified every time.
    EXPECT_EQ(check(file, KDR_DSA_SELECT_ANY), 2u);
    EXPECT_EQ(check(file, kTracked | KDR_DSA_NO_TRACKER), 2u);
}

TEST_F(TrackedDsa, AnExpectedSignatureIsAlwaysCompared) {
    const std::wstring file = copyFixture(L"signed_text_key2.txt");
    uint8_t signature[KDR_DSA_SIGNATURE_LENGTH];
    ASSERT_TRUE(DSA_FileGetSig(file.c_str(), signature, nullptr, KDR_DSA_SELECT_ANY, nullptr, nullptr));
    EXPECT_EQ(check(file, kTracked), 2u);
    EXPECT_EQ(check(file, kTracked), 0u);  // the checkpoint is there
    EXPECT_EQ(check(file, kTracked, signature), 2u);
    EXPECT_EQ(check(file, kTracked, signature), 2u);
    uint8_t other[KDR_DSA_SIGNATURE_LENGTH];
    memcpy(other, signature, sizeof other);
    other[7] ^= 1;
    bool ok = true;
    check(file, kTracked, other, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(TrackedDsa, AnMd5StampEarnsNoCheckpoint) {
    const std::wstring file = copyFixture(L"stamp_plain.txt");
    EXPECT_EQ(check(file, kTracked), 0u);  // accepted by its stamp, no key
    EXPECT_EQ(checkpointMask(file), 0u);
    bool ok = true;
    check(file, KDR_DSA_MODE_TRACKED | KDR_DSA_SELECT_DSA, nullptr, &ok);
    EXPECT_FALSE(ok);  // a check that demands a signature finds none
}

}  // namespace
