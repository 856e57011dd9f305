// The OS entries the configuration adds: folder creation with the public folder security, the
// process environment, and the guarded call.
// The entries are reached the way the library reaches them: bound on first use.
#define KDR_SIBLING_THUNKS
#include "kdrCmnOS.h"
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

uint32_t KDR_CALL nested(void* address) {
    // An inner guarded call that faults leaves the outer one working.
    uint32_t inner = dep_memGuardedCall(readAt, nullptr, 7);
    return inner == 7 ? readAt(address) : 0;
}

TEST(OsGuardedCall, FaultsBecomeTheGivenResult) {
    uint32_t word = 0x1234;
    EXPECT_EQ(0x1234u, dep_memGuardedCall(readAt, &word, 99));
    EXPECT_EQ(99u, dep_memGuardedCall(readAt, nullptr, 99));
    EXPECT_EQ(0x1234u, dep_memGuardedCall(nested, &word, 99));
    EXPECT_EQ(99u, dep_memGuardedCall(nested, nullptr, 99));
    EXPECT_EQ(87u, dep_memGuardedCall(nullptr, nullptr, 99));
}

}  // namespace
