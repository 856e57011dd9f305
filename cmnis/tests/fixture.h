// Reading the committed fixtures of the kdrCmnIS tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/kdr_test.h"

namespace istest {

// The bytes of a file under the source tree (empty when it cannot be read).
inline std::vector<uint8_t> readFixture(const std::wstring& relative) {
    return kdrtest::readFileBytes(kdrtest::sourcePath(relative));
}

// Bytes from hexadecimal text (two digits a byte).
inline std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return v;
}

}  // namespace istest
