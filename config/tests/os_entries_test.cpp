// The OS entries the configuration adds: folder creation with the public folder security, the
// process environment, and the guarded call.
// The entries are reached the way the library reaches them: bound on first use.
#define KDR_SIBLING_THUNKS
#include "frame/sibling_bind.h"
#include "kdrCmnOS.h"
#include "testing/guard_page.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(OsFolders, CreatesMissingParentsWithThePublicSecurity) {
    const std::wstring root = kdrtest::scratchFolder(L"os-folders");
    const std::wstring deep = root + L"\\a\\b\\c";
    void* security = dep_secGetPublicDirSecurity();
    ASSERT_NE(nullptr, security);
    EXPECT_EQ(0u, dep_fsCreateFolder((deep + L"\\").c_str(), security, 0));
    EXPECT_LT(dep_fsExistFile(deep.c_str(), 0), 0);
    EXPECT_EQ(0u, dep_fsCreateFolder(deep.c_str(), security, 0));  // already there
    // Below a file nothing can be created.
    HANDLE f = CreateFileW((root + L"\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    EXPECT_NE(0u, dep_fsCreateFolder((root + L"\\file\\sub").c_str(), security, 0));
    EXPECT_EQ(87u, dep_fsCreateFolder(L"", security, 0));

    // Everyone may use what is created with it, but not change its permissions or owner. (The
    // descriptor is checked itself: Wine derives a folder's descriptor from the host's mode bits
    // where the file system keeps no extended attributes.)
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorDacl(static_cast<SECURITY_ATTRIBUTES*>(security)->lpSecurityDescriptor, &present,
                                          &dacl, &defaulted));
    ASSERT_NE(nullptr, dacl);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    bool found = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (!EqualSid(&ace->SidStart, everyone)) continue;
        found = true;
        EXPECT_EQ(0u, ace->Mask & (WRITE_DAC | WRITE_OWNER));
        EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
        EXPECT_EQ(static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE),
                  ace->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE));
    }
    EXPECT_TRUE(found);
    FreeSid(everyone);
}

TEST(OsEnvironment, SetsAndRemovesAVariable) {
    const wchar_t* name = L"KDR_CONFIG_TEST_VARIABLE";
    EXPECT_EQ(0u, dep_strSetEnvVar(name, L"value"));
    wchar_t out[16] = L"";
    EXPECT_EQ(5u, GetEnvironmentVariableW(name, out, 16));
    EXPECT_EQ(0u, dep_strSetEnvVar(name, nullptr));
    EXPECT_EQ(0u, GetEnvironmentVariableW(name, out, 16));
    EXPECT_EQ(87u, dep_strSetEnvVar(L"", L"x"));
}

uint32_t KDR_CALL readAt(void* address) { return *static_cast<volatile uint32_t*>(address); }

// Address space that faults on every read, freed at the end.
class NoAccess : public kdrtest::GuardedPages {
public:
    NoAccess() : GuardedPages(kSize, noAccess) {}
    static constexpr uint32_t kSize = 1 << 16;
};

struct Nested {
    const NoAccess* innerView;
    uint8_t* read;  // what the routine reads after the inner call
};

uint32_t KDR_CALL nested(void* context) {
    auto* n = static_cast<Nested*>(context);
    // An inner guarded call that faults in its own view leaves the outer one working.
    uint32_t inner = dep_memGuardedCall(readAt, n->innerView->at(8), n->innerView->at(0), NoAccess::kSize, 7);
    return inner == 7 ? readAt(n->read) : 0;
}

uint32_t KDR_CALL nestedReadingTheOuterView(void* context) {
    auto* n = static_cast<Nested*>(context);
    dep_memGuardedCall(readAt, n->read, n->innerView->at(0), NoAccess::kSize, 7);
    return 0x5555;  // not reached: the outer call takes the fault
}

TEST(OsGuardedCall, FaultsInTheViewBecomeTheGivenResult) {
    uint32_t word = 0x1234;
    NoAccess view, innerView;
    EXPECT_EQ(0x1234u, dep_memGuardedCall(readAt, &word, &word, sizeof word, 99));
    EXPECT_EQ(99u, dep_memGuardedCall(readAt, view.at(100), view.at(0), NoAccess::kSize, 99));
    EXPECT_EQ(99u, dep_memGuardedCall(readAt, view.at(NoAccess::kSize - 4), view.at(0), NoAccess::kSize, 99));
    Nested fine{&innerView, reinterpret_cast<uint8_t*>(&word)}, faulting{&innerView, view.at(16)};
    EXPECT_EQ(0x1234u, dep_memGuardedCall(nested, &fine, view.at(0), NoAccess::kSize, 99));
    EXPECT_EQ(99u, dep_memGuardedCall(nested, &faulting, view.at(0), NoAccess::kSize, 99));
    // A fault outside the inner view but inside the outer one ends the outer call.
    EXPECT_EQ(99u, dep_memGuardedCall(nestedReadingTheOuterView, &faulting, view.at(0), NoAccess::kSize, 99));
    EXPECT_EQ(87u, dep_memGuardedCall(nullptr, nullptr, nullptr, 0, 99));
}

// The process's own handler: makes the page of a fault it expects readable and lets the read go on.
const NoAccess* volatile g_expectedView = nullptr;
uint8_t* volatile g_expectedPage = nullptr;
volatile LONG g_seenByProcess = 0;

LONG CALLBACK processHandler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2 || !g_expectedPage)
        return EXCEPTION_CONTINUE_SEARCH;
    auto address = static_cast<uintptr_t>(r->ExceptionInformation[1]);
    auto page = reinterpret_cast<uintptr_t>(g_expectedPage);
    if (address < page || address >= page + 4096) return EXCEPTION_CONTINUE_SEARCH;
    g_expectedView->setAccess(g_expectedPage - g_expectedView->begin(), 4096, NoAccess::readWrite);
    InterlockedIncrement(&g_seenByProcess);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// A fault outside the guarded view is a real memory bug of the routine, not a vanished file: it is
// not turned into the fault result.
TEST(OsGuardedCall, FaultsOutsideTheViewGoOnToTheProcess) {
    NoAccess view, elsewhere;
    void* handler = AddVectoredExceptionHandler(0, processHandler);  // after the guarded call's own
    ASSERT_NE(nullptr, handler);
    g_expectedView = &elsewhere;
    g_expectedPage = elsewhere.at(0);
    g_seenByProcess = 0;
    // The process's handler makes the page readable; the read then gives the fresh page's zero.
    EXPECT_EQ(0u, dep_memGuardedCall(readAt, elsewhere.at(64), view.at(0), NoAccess::kSize, 99));
    EXPECT_EQ(1, g_seenByProcess);
    // Just past the end of the view is outside it too.
    g_expectedView = &view;
    g_expectedPage = view.at(NoAccess::kSize - 4096);
    EXPECT_EQ(0u, dep_memGuardedCall(readAt, view.at(NoAccess::kSize - 4096), view.at(0), NoAccess::kSize - 4096, 99));
    EXPECT_EQ(2, g_seenByProcess);
    g_expectedPage = nullptr;
    g_expectedView = nullptr;
    RemoveVectoredExceptionHandler(handler);
}

}  // namespace
