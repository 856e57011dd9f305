// Counting of cmnbInit and cmnbFree in this process, their thread registry, the implicit attach and
// the release at the last detach.
#include "config/init_state.h"
#include "config/thread_registry.h"
#include "frame/settings.h"
#include "kdrCmnBS.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

using kdr::config::initializationCount;
using kdr::config::threadRegistry;

namespace {

// Attached with data and temp folders of the test's own, so that resolution touches nothing else.
class Attached : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = kdrtest::scratchFolder(L"init");
        ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, folder_.c_str(), folder_.c_str()));
    }
    void TearDown() override { kdrcmnbsDllMain(0, nullptr, nullptr, nullptr); }
    std::wstring folder_;
};

TEST_F(Attached, NestedPairsInitializeOnceAndReleaseAtTheOuterFree) {
    EXPECT_EQ(nullptr, threadRegistry());
    ASSERT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    kdr::config::ThreadRegistry* registry = threadRegistry();
    ASSERT_NE(nullptr, registry);
    EXPECT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    EXPECT_EQ(2, initializationCount());
    EXPECT_EQ(registry, threadRegistry());
    EXPECT_EQ(0, cmnbFree(nullptr));
    EXPECT_EQ(registry, threadRegistry());
    EXPECT_EQ(0, cmnbFree(nullptr));
    EXPECT_EQ(nullptr, threadRegistry());
    EXPECT_EQ(0, initializationCount());
    // A surplus free changes nothing.
    EXPECT_EQ(0, cmnbFree(nullptr));
    EXPECT_EQ(0, initializationCount());
    // The registry's lock works while it exists.
    ASSERT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    EXPECT_EQ(0u, threadRegistry()->lock.wait(0));
    EXPECT_EQ(0u, threadRegistry()->lock.release());
    cmnbFree(nullptr);
}

TEST_F(Attached, HostFoldersStayAndTheTableIsResolvedBelowThem) {
    ASSERT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    EXPECT_EQ(folder_, fsGetKodraDataPath());
    EXPECT_EQ(folder_, fsGetKodraTempPath());
    // Nothing exists below the data folder and nothing is created: the data folder itself.
    EXPECT_EQ(folder_, fsGetKodraLogPath());
    cmnbFree(nullptr);
}

// Without a temp folder the first initialization creates one in the system's: the system's is pointed
// at the test's own folder while it runs.
class TempInScratch {
public:
    explicit TempInScratch(const wchar_t* name) : folder_(kdrtest::scratchFolder(name)) {
        GetEnvironmentVariableW(L"TEMP", old_, MAX_PATH);
        SetEnvironmentVariableW(L"TEMP", folder_.c_str());
    }
    ~TempInScratch() { SetEnvironmentVariableW(L"TEMP", old_); }
    TempInScratch(const TempInScratch&) = delete;
    TempInScratch& operator=(const TempInScratch&) = delete;
    const std::wstring& folder() const { return folder_; }

private:
    std::wstring folder_;
    wchar_t old_[MAX_PATH] = L"";
};

TEST(InitLife, DetachReleasesOutstandingInitializations) {
    const std::wstring folder = kdrtest::scratchFolder(L"init-detach");
    ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, folder.c_str(), folder.c_str()));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    EXPECT_EQ(3, initializationCount());
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, initializationCount());
    EXPECT_EQ(nullptr, threadRegistry());
    EXPECT_EQ(0, kdr::frame::attachCount());
    EXPECT_EQ(0, cmnbFree(nullptr));  // not attached: nothing to do
}

TEST(InitLife, FirstInitAttachesImplicitly) {
    TempInScratch temp(L"init-implicit");
    ASSERT_EQ(0, kdr::frame::attachCount());
    ASSERT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    EXPECT_EQ(1, kdr::frame::attachCount());
    EXPECT_EQ(temp.folder() + L"\\_kodra5_", fsGetKodraTempPath());
    // The library lives in this program here: its folder is the program folder.
    std::wstring self = kdrtest::selfPath();
    EXPECT_EQ(self.substr(0, self.rfind(L'\\')), fsGetKodraProgramPath());
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, kdr::frame::attachCount());
    EXPECT_EQ(0, initializationCount());
}

TEST(InitLife, ConcurrentFirstInitsAttachOnce) {
    TempInScratch temp(L"init-implicit-race");
    ASSERT_EQ(0, kdr::frame::attachCount());
    // Every thread finds the library unattached and races into the implicit attach.
    const int threads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            ++ready;
            while (ready.load() < threads) {
            }
            if (cmnbInit(KDR_INIT_NO_CREATE) != 0) ++failures;
        });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1, kdr::frame::attachCount());
    EXPECT_EQ(threads, initializationCount());
    // One detach releases the implicit attach and every initialization.
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, kdr::frame::attachCount());
    EXPECT_EQ(0, initializationCount());
    while (kdr::frame::attachCount() > 0) kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
}

TEST_F(Attached, ConcurrentCallersShareOneInitialization) {
    ASSERT_EQ(0, cmnbInit(KDR_INIT_NO_CREATE));
    kdr::config::ThreadRegistry* registry = threadRegistry();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (cmnbInit(KDR_INIT_NO_CREATE) != 0 || threadRegistry() != registry) ++failures;
                cmnbFree(nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(1, initializationCount());
    cmnbFree(nullptr);
    EXPECT_EQ(0, initializationCount());
}

}  // namespace
