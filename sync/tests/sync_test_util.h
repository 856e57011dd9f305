// Support for the lock tests: unique names, a second process of this test program, threads that
// must end within a time limit, and named objects of the tests' own to coordinate with a child.
#pragma once

#include "frame/win.h"
#include "testing/kdr_test.h"

#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace synctest {

// The argument that hands the lock name to a child process.
inline constexpr wchar_t kNameArgument[] = L"--kdr-sync-name=";

// What an object's security gives everyone (the rights of the "Everyone" entries of its list). Takes
// a handle opened with READ_CONTROL and closes it; a null handle fails the test.
inline ACCESS_MASK everyonesRights(HANDLE h) {
    EXPECT_NE(nullptr, h);
    if (!h) return 0;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ACCESS_MASK mask = 0;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) ==
            ERROR_SUCCESS &&
        dacl) {
        unsigned char everyone[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof everyone;
        CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, everyone))
                mask |= allowed->Mask;
        }
    }
    if (sd) LocalFree(sd);
    CloseHandle(h);
    return mask;
}

// A kernel-object name nobody else uses: tests run in parallel and the prefix keeps state.
inline std::wstring uniqueName(const wchar_t* what) { return kdrtest::uniqueName(L"kdrT" + std::wstring(what) + L"-"); }

// The name a child was started with, empty in the ordinary run (then the Child tests skip).
inline std::wstring childName() {
    std::wstring line = GetCommandLineW();
    size_t at = line.find(kNameArgument);
    if (at == std::wstring::npos) return {};
    at += wcslen(kNameArgument);
    return line.substr(at, line.find(L' ', at) - at);
}

#define SYNC_CHILD_NAME(var)                                       \
    const std::wstring var = ::synctest::childName();              \
    if (var.empty()) GTEST_SKIP() << "runs only as a child process"

// Runs one Child test of this program in a second process, in the background.
class ChildProcess {
public:
    ChildProcess(const std::wstring& test, const std::wstring& name, unsigned timeoutMs = 120000) {
        std::wstring args = L"--gtest_filter=" + test + L" " + kNameArgument + name;
        thread_ = std::thread([this, args, timeoutMs] { code_ = kdrtest::runSelf(args, timeoutMs); });
    }
    ~ChildProcess() {
        if (thread_.joinable()) thread_.join();
    }
    // The child's exit code (0: its test passed), once it has ended.
    int join() {
        if (thread_.joinable()) thread_.join();
        return code_;
    }
    bool running() const { return code_ == kRunning; }

private:
    static constexpr int kRunning = -1000;
    std::atomic<int> code_{kRunning};
    std::thread thread_;
};

// A manual-reset event of the tests' own, shared with a child by name.
class Signal {
public:
    explicit Signal(const std::wstring& name)
        : handle_(CreateEventW(nullptr, TRUE, FALSE, (L"Local\\" + name).c_str())) {}
    ~Signal() {
        if (handle_) CloseHandle(handle_);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void set() { SetEvent(handle_); }
    bool wait(DWORD ms) { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

// Named memory of the tests' own (zero-filled when new), shared with a child by name.
template <typename T>
class SharedBlock {
public:
    explicit SharedBlock(const std::wstring& name) {
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(T),
                                      (L"Local\\" + name).c_str());
        if (mapping_) view_ = static_cast<T*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~SharedBlock() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
    T* get() const { return view_; }
    T* operator->() const { return view_; }

private:
    HANDLE mapping_ = nullptr;
    T* view_ = nullptr;
};

inline DWORD WINAPI runBody(void* p) {
    auto* fn = static_cast<std::function<void()>*>(p);
    (*fn)();
    delete fn;
    return 0;
}

// Runs every function on its own thread and waits for all of them up to timeoutMs. A deadlock must
// not hang the test run: when they do not all end in time the test fails and the process ends.
inline void runThreads(const std::vector<std::function<void()>>& bodies, DWORD timeoutMs) {
    std::vector<HANDLE> threads;
    for (const auto& body : bodies) {
        auto* copy = new std::function<void()>(body);
        HANDLE h = CreateThread(nullptr, 0, runBody, copy, 0, nullptr);
        ASSERT_NE(nullptr, h);
        threads.push_back(h);
    }
    DWORD wait = WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, timeoutMs);
    for (HANDLE h : threads) CloseHandle(h);
    if (wait != WAIT_OBJECT_0) {
        ADD_FAILURE() << "threads did not end within " << timeoutMs << " ms (deadlock?)";
        std::fflush(nullptr);
        std::_Exit(3);
    }
}

// The child running childTest probes a lock that this process holds and calls probed(name) when
// it has found it taken; then it waits for the lock. Checks that it is still waiting a moment later,
// calls release, and returns the child's exit code.
inline int childWaitsForRelease(const std::wstring& childTest, const std::wstring& name,
                                const std::function<void()>& release) {
    Signal probed(name + L".probed");
    ChildProcess child(childTest, name);
    EXPECT_TRUE(probed.wait(30000)) << "the child did not get to its probe";
    Sleep(50);
    EXPECT_TRUE(child.running()) << "the child got the lock while this process held it";
    release();
    return child.join();
}

inline void probed(const std::wstring& name) { Signal(name + L".probed").set(); }

// One workload run at the same moment by this process and a child running childTest, which calls
// joinWorkload with the same name. Returns the child's exit code (0: it passed).
inline int runInTwoProcesses(const std::wstring& childTest, const std::wstring& name,
                             const std::function<void(Signal& go)>& workload, unsigned timeoutMs) {
    Signal go(name + L".go");
    ChildProcess child(childTest, name, timeoutMs);
    Signal ready(name + L".ready");
    EXPECT_TRUE(ready.wait(30000)) << "the child did not start";
    go.set();
    workload(go);
    return child.join();
}

// The child's side of runInTwoProcesses.
inline void joinWorkload(const std::wstring& name, const std::function<void(Signal& go)>& workload) {
    Signal go(name + L".go");
    Signal(name + L".ready").set();
    workload(go);
}

// Waits until cond() holds, up to timeoutMs; true when it did.
inline bool eventually(const std::function<bool()>& cond, DWORD timeoutMs = 10000) {
    for (DWORD start = GetTickCount(); !cond();) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace synctest
