// Support for the lock tests: unique names, a second process of this test program, threads that
// must end within a time limit, and named objects of the tests' own to coordinate with a child.
#pragma once

#include "frame/win.h"
#include "testing/kdr_test.h"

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

// A kernel-object name nobody else uses: tests run in parallel and the prefix keeps state.
inline std::wstring uniqueName(const wchar_t* what) {
    static std::atomic<int> serial{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::wstring(L"kdrT") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(now.LowPart) + L"-" + std::to_wstring(serial++);
}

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

// Waits until cond() holds, up to timeoutMs; true when it did.
inline bool eventually(const std::function<bool()>& cond, DWORD timeoutMs = 10000) {
    for (DWORD start = GetTickCount(); !cond();) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace synctest
