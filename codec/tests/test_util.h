// Helpers of the codec tests: committed fixtures read and written.
#pragma once

#include "testing/kdr_test.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace codectest {

inline std::vector<uint8_t> fixture(const wchar_t* name) {
    return kdrtest::readFileBytes(kdrtest::sourcePath(std::wstring(L"codec\\tests\\data\\") + name));
}

}  // namespace codectest
