// Named shared memory and sections of the OS layer: create or join, argument checks, closing.
#include "kdrCmnOS.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring uniqueName(const wchar_t* what) { return kdrtest::uniqueName(L"kdrOsT" + std::wstring(what)); }

TEST(OsSharedMemory, TheFirstCreatesZeroFilledMemoryAndTheNextJoinsIt) {
    const std::wstring name = uniqueName(L"J");
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(0u, dep_memCreateSharedMemory(name.c_str(), 4, &first));
    ASSERT_NE(nullptr, first);
    // Memory backed by the page file starts as zeros; volatile makes each check a real read of the
    // shared page.
    EXPECT_EQ(0, *static_cast<volatile int32_t*>(first));
    *static_cast<volatile int32_t*>(first) = 42;
    ASSERT_EQ(static_cast<uint32_t>(ERROR_ALREADY_EXISTS), dep_memCreateSharedMemory(name.c_str(), 4, &second));
    // A write through the first view shows in the second, so both map the same section.
    EXPECT_EQ(42, *static_cast<volatile int32_t*>(second));
    // The name stays joinable while one holder is left.
    EXPECT_EQ(0u, dep_memCloseSharedMemory(first));
    void* third = nullptr;
    // Had the section ended with the first close, this call would create a new one, return 0 and
    // read 0 instead of 42.
    ASSERT_EQ(static_cast<uint32_t>(ERROR_ALREADY_EXISTS), dep_memCreateSharedMemory(name.c_str(), 4, &third));
    EXPECT_EQ(42, *static_cast<volatile int32_t*>(third));
    EXPECT_EQ(0u, dep_memCloseSharedMemory(third));
    EXPECT_EQ(0u, dep_memCloseSharedMemory(second));
    // Closed twice, or never handed out: refused, nothing unmapped.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_HANDLE), dep_memCloseSharedMemory(second));
    // An address that was never registered stands in for a stray pointer.
    int32_t local = 0;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_HANDLE), dep_memCloseSharedMemory(&local));
    EXPECT_EQ(0u, dep_memCloseSharedMemory(nullptr));
}

TEST(OsSharedMemory, BadArgumentsAreRefused) {
    // Non-null start values show that the entries reset their output before they refuse the other
    // arguments.
    void* memory = reinterpret_cast<void*>(1);
    void* mapping = reinterpret_cast<void*>(1);
    EXPECT_EQ(87u, dep_memCreateSharedMemory(nullptr, 4, &memory));
    EXPECT_EQ(nullptr, memory);
    EXPECT_EQ(87u, dep_memCreateSharedMemory(L"", 4, &memory));
    EXPECT_EQ(87u, dep_memCreateSharedMemory(uniqueName(L"Z").c_str(), 0, &memory));
    EXPECT_EQ(87u, dep_memCreateSharedMemory(uniqueName(L"N").c_str(), 4, nullptr));
    EXPECT_EQ(87u, dep_memCreateSection(L"x", 16, nullptr, nullptr));
    EXPECT_EQ(87u, dep_memCreateSection(nullptr, 16, nullptr, &mapping));
    EXPECT_EQ(nullptr, mapping);
    EXPECT_EQ(87u, dep_memMapSection(nullptr, &memory));
}

TEST(OsSharedMemory, ANameOfAnotherKindOfObjectFails) {
    const std::wstring name = uniqueName(L"E");
    // Events and sections share one space of names, so opening this one as a section fails with
    // ERROR_INVALID_HANDLE, not "not found", and no creation is tried. The event stays open until
    // the check is done, since its name goes with the last handle.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    void* memory = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_HANDLE), dep_memCreateSharedMemory(name.c_str(), 4, &memory));
    EXPECT_EQ(nullptr, memory);
    CloseHandle(event);
}

}  // namespace
