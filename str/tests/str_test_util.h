// Shared bits of the string tests.
#pragma once

#include "kdrCmnBS.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>

#include <string>

inline std::wstring textOf(const CStr& s) { return static_cast<const std::wstring&>(s); }

// The library attached for the test's lifetime (settings such as the data folder exist only then).
using kdrtest::AttachedLibrary;
