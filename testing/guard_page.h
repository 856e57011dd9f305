// Bytes placed so that the page after them is inaccessible (and, when asked, the page before them
// too): a read or write one byte outside the block faults at once instead of passing unseen.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "frame/win.h"

namespace kdrtest {

class PageGuardedBytes {
public:
    enum Guards { after, bothSides };

    PageGuardedBytes(const void* bytes, size_t length, Guards guards = after) : m_size(length) {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const size_t page = si.dwPageSize;
        const size_t dataPages = (length + page - 1) / page;
        const size_t before = guards == bothSides ? page : 0;
        m_base = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, before + (dataPages + 1) * page, MEM_RESERVE, PAGE_NOACCESS));
        if (!m_base) return;
        if (dataPages) VirtualAlloc(m_base + before, dataPages * page, MEM_COMMIT, PAGE_READWRITE);
        m_data = m_base + before + dataPages * page - length;
        if (length) memcpy(m_data, bytes, length);
    }
    explicit PageGuardedBytes(const std::vector<uint8_t>& bytes, Guards guards = after)
        : PageGuardedBytes(bytes.data(), bytes.size(), guards) {}
    ~PageGuardedBytes() {
        if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
    }
    PageGuardedBytes(const PageGuardedBytes&) = delete;
    PageGuardedBytes& operator=(const PageGuardedBytes&) = delete;

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    template <class T>
    T* as() const {
        return reinterpret_cast<T*>(m_data);
    }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size;
};

}  // namespace kdrtest
