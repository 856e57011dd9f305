// Memory laid out so that a stray access faults at once instead of passing unseen: pages between
// inaccessible ones, any run of which can be made inaccessible (or accessible again) later, and bytes
// placed so that their last byte is the last accessible one before a guard page, or their first the
// first one after another.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "frame/win.h"

namespace kdrtest {

// Whole pages of address space, read-write or inaccessible from the start, followed by an
// inaccessible page and (unless only `after` is asked) preceded by one.
class GuardedPages {
public:
    enum Access { readWrite, noAccess };
    enum Guards { after, bothSides };

    explicit GuardedPages(size_t length, Access access = readWrite, Guards guards = bothSides) {
        const size_t page = pageSize();
        m_size = (length + page - 1) / page * page;
        m_before = guards == bothSides ? page : 0;
        m_base = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_before + m_size + page, MEM_RESERVE, PAGE_NOACCESS));
        if (m_base && m_size &&
            !VirtualAlloc(begin(), m_size, MEM_COMMIT, access == readWrite ? PAGE_READWRITE : PAGE_NOACCESS)) {
            VirtualFree(m_base, 0, MEM_RELEASE);
            m_base = nullptr;
        }
    }
    ~GuardedPages() {
        if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    static size_t pageSize() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        return si.dwPageSize;
    }

    bool ok() const { return m_base != nullptr; }
    // The first accessible byte, and how many the pages hold (the length asked, rounded up to pages).
    uint8_t* begin() const { return m_base ? m_base + m_before : nullptr; }
    size_t pagesSize() const { return m_size; }
    uint8_t* at(size_t offset) const { return m_base ? m_base + m_before + offset : nullptr; }

    // Makes the pages that hold [offset, offset + length) inaccessible or read-write.
    bool setAccess(size_t offset, size_t length, Access access) const {
        DWORD old;
        return m_base && length && offset + length <= m_size &&
               VirtualProtect(at(offset), length, access == readWrite ? PAGE_READWRITE : PAGE_NOACCESS, &old);
    }

    // Copies the bytes so that they end at the last accessible byte, or start at the first.
    uint8_t* placeAtEnd(const void* bytes, size_t length) const { return copyTo(m_size - length, bytes, length); }
    uint8_t* placeAtStart(const void* bytes, size_t length) const { return copyTo(0, bytes, length); }
    uint8_t* place(const std::vector<uint8_t>& bytes, bool atStart = false) const {
        return atStart ? placeAtStart(bytes.data(), bytes.size()) : placeAtEnd(bytes.data(), bytes.size());
    }

private:
    uint8_t* copyTo(size_t offset, const void* bytes, size_t length) const {
        if (!m_base || length > m_size) return nullptr;
        if (length) memcpy(at(offset), bytes, length);
        return at(offset);
    }

    uint8_t* m_base = nullptr;
    size_t m_before = 0;
    size_t m_size = 0;
};

// A copy of some bytes whose last byte is followed by an inaccessible page (with bothSides, the
// pages start after one too, though the bytes start there only when they fill whole pages).
class PageGuardedBytes : public GuardedPages {
public:
    PageGuardedBytes(const void* bytes, size_t length, Guards guards = after)
        : GuardedPages(length, readWrite, guards), m_data(placeAtEnd(bytes, length)), m_length(length) {}
    explicit PageGuardedBytes(const std::vector<uint8_t>& bytes, Guards guards = after)
        : PageGuardedBytes(bytes.data(), bytes.size(), guards) {}

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_length; }
    template <class T>
    T* as() const {
        return reinterpret_cast<T*>(m_data);
    }

private:
    uint8_t* m_data;
    size_t m_length;
};

}  // namespace kdrtest
