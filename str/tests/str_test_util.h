// Shared bits of the string tests.
#pragma once

#include "kdrCmnBS.h"

#include <gtest/gtest.h>

#include <string>

inline std::wstring textOf(const CStr& s) { return static_cast<const std::wstring&>(s); }

// Attaches the library for the test's lifetime (settings such as the data folder exist only then).
class AttachedLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, kdrcmnbsDllMain(1, nullptr, nullptr, nullptr)); }
    void TearDown() override { kdrcmnbsDllMain(0, nullptr, nullptr, nullptr); }
};
