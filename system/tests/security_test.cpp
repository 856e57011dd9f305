// The security helpers. Under Wine every process is an administrator, no taskbar window exists
// headless, and LogonUserW accepts any password with a token that cannot be impersonated; so the calls
// made and the names formed are shown through a table of recording stand-ins, and impersonation itself
// with the process's own token. What only Windows shows: the shell user's token on the thread, and a
// refused logon for a wrong password.
#include "kdrCmnBS.h"

#include "system/security.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using kdr::sys::securityCalls;

// What the stand-ins saw, and what they answer.
struct Record {
    std::vector<std::wstring> calls;
    HWND window = nullptr;
    DWORD pid = 4242, failWith = 0;
    std::wstring failAt;
    HANDLE impersonated = nullptr;
    int closed = 0;
} g;

bool failing(const wchar_t* step) {
    g.calls.push_back(step);
    if (g.failAt == step) {
        SetLastError(g.failWith);
        return true;
    }
    return false;
}

HANDLE const kProcess = reinterpret_cast<HANDLE>(0x1110), kToken = reinterpret_cast<HANDLE>(0x2220);

HWND WINAPI fakeFind(LPCWSTR cls, LPCWSTR title) {
    g.calls.push_back(std::wstring(L"find ") + cls + (title ? L" titled" : L""));
    return g.window;
}
DWORD WINAPI fakeWindowPid(HWND, LPDWORD pid) {
    g.calls.push_back(L"pid");
    *pid = g.pid;
    return 1;
}
HANDLE WINAPI fakeOpenProcess(DWORD access, BOOL inherit, DWORD pid) {
    if (failing(L"open process")) return nullptr;
    g.calls.back() += L" " + std::to_wstring(access) + L" " + std::to_wstring(inherit) + L" " + std::to_wstring(pid);
    return kProcess;
}
BOOL WINAPI fakeOpenToken(HANDLE process, DWORD access, PHANDLE token) {
    if (failing(L"open token")) return FALSE;
    g.calls.back() += std::wstring(process == kProcess ? L" of the process " : L" of ? ") + std::to_wstring(access);
    *token = kToken;
    return TRUE;
}
BOOL WINAPI fakeLogon(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD type, DWORD provider, PHANDLE token) {
    if (failing(L"logon")) return FALSE;
    g.calls.back() += std::wstring(L" ") + user + L" @ " + domain + L" / " + password + L" " + std::to_wstring(type) +
                      L" " + std::to_wstring(provider);
    *token = kToken;
    return TRUE;
}
BOOL WINAPI fakeImpersonate(HANDLE token) {
    if (failing(L"impersonate")) return FALSE;
    g.impersonated = token;
    return TRUE;
}
BOOL WINAPI fakeClose(HANDLE) {
    ++g.closed;
    return TRUE;
}

class SecurityCallsReplaced : public testing::Test {
protected:
    void SetUp() override {
        g = Record{};
        securityCalls() = {fakeFind, fakeWindowPid, fakeOpenProcess, fakeOpenToken, fakeLogon, fakeImpersonate, fakeClose};
    }
    void TearDown() override { securityCalls() = kdr::sys::systemSecurityCalls(); }
};

TEST_F(SecurityCallsReplaced, ExplorerImpersonationTakesTheTaskbarOwnersToken) {
    g.window = reinterpret_cast<HWND>(0x77);
    EXPECT_EQ(0u, secImpersonateAsExplorer());
    const std::vector<std::wstring> expected = {L"find Shell_TrayWnd", L"pid", L"open process 2035711 0 4242",
                                                L"open token of the process 983551", L"impersonate"};
    EXPECT_EQ(expected, g.calls);
    EXPECT_EQ(kToken, g.impersonated);
    EXPECT_EQ(2, g.closed) << "the process and the token";
}

TEST_F(SecurityCallsReplaced, ExplorerImpersonationReportsTheFailingStep) {
    // No taskbar: FindWindowW's reason, or 2 when it gave none.
    EXPECT_EQ(2u, secImpersonateAsExplorer());
    EXPECT_EQ(1u, g.calls.size());
    g.window = reinterpret_cast<HWND>(0x77);
    for (const wchar_t* step : {L"open process", L"open token", L"impersonate"}) {
        SCOPED_TRACE(step);
        g.calls.clear();
        g.failAt = step;
        g.failWith = ERROR_ACCESS_DENIED;
        g.closed = 0;
        g.impersonated = nullptr;
        EXPECT_EQ(5u, secImpersonateAsExplorer());
        EXPECT_EQ(step, g.calls.back().substr(0, wcslen(step))) << "nothing after the failing step";
        EXPECT_EQ(nullptr, g.impersonated);
        EXPECT_EQ(std::wstring(step) == L"open process" ? 0 : std::wstring(step) == L"open token" ? 1 : 2, g.closed);
    }
    // A failure without a reason is still a failure.
    g.failAt = L"impersonate";
    g.failWith = 0;
    EXPECT_NE(0u, secImpersonateAsExplorer());
}

TEST_F(SecurityCallsReplaced, UserImpersonationSplitsTheAccount) {
    const struct {
        std::wstring account, call;
    } cases[] = {
        {L".\\admin", L"logon admin @ . / pw 2 0"},
        {L"admin", L"logon admin @ . / pw 2 0"},
        {L"CORP\\jane", L"logon jane @ CORP / pw 2 0"},
        {L"a\\b\\user", L"logon user @ a\\b / pw 2 0"},  // the last '\' splits
        {L"\\user", L"logon user @  / pw 2 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        g.calls.clear();
        g.closed = 0;
        EXPECT_EQ(0u, secImpersonateAsUser(c.account, L"pw"));
        ASSERT_EQ(2u, g.calls.size());
        EXPECT_EQ(c.call, g.calls[0]);
        EXPECT_EQ(L"impersonate", g.calls[1]);
        EXPECT_EQ(1, g.closed) << "the logon's token";
    }
    g.calls.clear();
    EXPECT_EQ(87u, secImpersonateAsUser(L"", L"pw"));
    EXPECT_EQ(87u, secImpersonateAsUser(L"DOMAIN\\", L"pw"));
    EXPECT_TRUE(g.calls.empty());
    g.failAt = L"logon";
    g.failWith = ERROR_LOGON_FAILURE;
    EXPECT_EQ(1326u, secImpersonateAsUser(L"admin", L"wrong"));
    g.failAt = L"impersonate";
    g.failWith = ERROR_CANNOT_IMPERSONATE;
    EXPECT_EQ(1368u, secImpersonateAsUser(L"admin", L"pw"));
}

bool threadHasToken() {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return false;
    CloseHandle(token);
    return true;
}

// The real calls: impersonation entered with the process's own token, and reverted by the caller.
TEST(Security, ImpersonationEnteredAndReverted) {
    ASSERT_FALSE(threadHasToken());
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    const uint32_t rc = secImpersonateAsExplorer();
    if (!tray) {
        EXPECT_NE(0u, rc) << "no taskbar (Wine headless): the error, and no impersonation";
        EXPECT_FALSE(threadHasToken());
    } else {
        EXPECT_EQ(0u, rc);
        EXPECT_TRUE(threadHasToken());
        RevertToSelf();
    }
    // LogonUserW: under Wine a stub whose token cannot be impersonated; on Windows a wrong password is
    // refused. Either way this account and password do not impersonate.
    EXPECT_NE(0u, secImpersonateAsUser(L".\\KdrNoSuchUser", L"wrong password"));
    EXPECT_FALSE(threadHasToken());
    HANDLE own = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
    ASSERT_TRUE(ImpersonateLoggedOnUser(own));
    EXPECT_TRUE(threadHasToken());
    RevertToSelf();
    EXPECT_FALSE(threadHasToken());
    CloseHandle(own);
}

TEST(Security, KernelObjectNames) {
    wchar_t buffer[300];
    EXPECT_EQ(0u, secCreateKernelObjectName(L"Foo", 0, buffer, 10));
    EXPECT_STREQ(L"Local\\Foo", buffer);
    wmemcpy(buffer, L"untouched", 10);
    EXPECT_EQ(234u, secCreateKernelObjectName(L"Foo", 0, buffer, 9));
    EXPECT_STREQ(L"untouched", buffer);
    EXPECT_EQ(0u, secCreateKernelObjectName(L"Foo", 1, buffer, 11));
    EXPECT_STREQ(L"Global\\Foo", buffer);
    EXPECT_EQ(234u, secCreateKernelObjectName(L"Foo", 1, buffer, 10));
    // The longest name, and one past it.
    const std::wstring longest(KDR_KERNEL_OBJECT_NAME_MAX, L'n');
    EXPECT_EQ(0u, secCreateKernelObjectName(longest.c_str(), 1, buffer, 260));
    EXPECT_EQ(L"Global\\" + longest, buffer);
    EXPECT_EQ(87u, secCreateKernelObjectName((longest + L"n").c_str(), 0, buffer, 300));
    // Bad arguments: 87 whatever the others.
    for (int global : {0, 1}) {
        EXPECT_EQ(87u, secCreateKernelObjectName(L"a\\b", global, buffer, 300));
        EXPECT_EQ(87u, secCreateKernelObjectName(L"Global\\x", global, nullptr, 0));
        EXPECT_EQ(87u, secCreateKernelObjectName(nullptr, global, buffer, 300));
        EXPECT_EQ(87u, secCreateKernelObjectName(L"", global, buffer, 300));
        EXPECT_EQ(87u, secCreateKernelObjectName(L"Foo", global, nullptr, 300));
        EXPECT_EQ(87u, secCreateKernelObjectName(L"Foo", global, buffer, 0));
    }
    // The name is usable: an event made under it and found again by it.
    ASSERT_EQ(0u, secCreateKernelObjectName((L"KdrSec" + std::to_wstring(GetCurrentProcessId())).c_str(), 0, buffer, 300));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, buffer);
    ASSERT_NE(nullptr, event);
    HANDLE again = OpenEventW(SYNCHRONIZE, FALSE, buffer);
    EXPECT_NE(nullptr, again);
    if (again) CloseHandle(again);
    CloseHandle(event);
}

}  // namespace
