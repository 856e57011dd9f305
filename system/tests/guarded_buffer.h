// An output buffer of a given capacity followed by a guard of marked characters, so that a test sees
// any write past the capacity it passed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kdrtest {

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity) : m_capacity(capacity), m_chars(capacity + kGuard, kMark) {}
    wchar_t* data() { return m_chars.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_capacity); }
    std::wstring text() const { return std::wstring(m_chars.data(), wcsnlen(m_chars.data(), m_capacity)); }
    bool guardIntact() const {
        for (size_t i = m_capacity; i < m_chars.size(); ++i)
            if (m_chars[i] != kMark) return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 64;
    static constexpr wchar_t kMark = 0xFDFD;
    size_t m_capacity;
    std::vector<wchar_t> m_chars;
};

}  // namespace kdrtest
