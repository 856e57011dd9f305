// Small blocks that one signature check takes and gives back, kept on shelves for the next check.
// The process heap serializes every allocation behind one lock: under Wine, 8 threads together take
// and give back about 1/20 of the small blocks one thread alone does, and threads verifying at once
// spent most of their time waiting on that lock. Each thread keeps to one shelf of its own (while
// there are no more threads than shelves); a shelf that another thread holds is passed by for the
// heap, never waited on. Blocks are plain heap blocks behind a small header, so a block may be given
// back on any thread; what the shelves hold is bounded and given back when the module unloads.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace kdr::containers {

namespace shelves {

// Under AddressSanitizer (the native fuzz builds) every block is a heap block of its exact size, so
// that a read past the size asked for, or of a block given back, is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kExact = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kExact = true;
#else
constexpr bool kExact = false;
#endif
#else
constexpr bool kExact = false;
#endif

// The header keeps the user's block aligned as malloc's own.
constexpr size_t kHeader = 2 * sizeof(void*);
// Classes of 32, 64, ... 16384 bytes, header included; larger blocks go straight to the heap.
constexpr uint32_t kClasses = 10;
constexpr uint32_t kLarge = 0xFFu;
constexpr uint32_t kShelves = 16;

struct Header {
    uint32_t kind;  // the class, or kLarge
    uint32_t size;  // what was asked for
};
static_assert(sizeof(Header) <= kHeader);

constexpr size_t classBytes(uint32_t c) { return size_t(32) << c; }
// Blocks kept per class: many of the small ones a check takes by the dozen, few of the large (at
// most 120 KiB a shelf).
constexpr uint8_t classLimit(uint32_t c) { return c < 5 ? 16 : c < 8 ? 8 : 2; }

struct alignas(64) Shelf {
    std::atomic<bool> busy{false};
    void* head[kClasses] = {};
    uint8_t count[kClasses] = {};
};

struct Store {
    Shelf shelf[kShelves];
    std::atomic<uint32_t> next{0};
    std::atomic<bool> closed{false};
    ~Store() {
        closed.store(true);
        for (Shelf& s : shelf)
            for (void*& head : s.head)
                while (void* block = head) {
                    head = *static_cast<void**>(block);
                    free(block);
                }
    }
};

inline Store g_store;
inline thread_local uint32_t t_shelf = kShelves;

inline Shelf* take() {
    if (g_store.closed.load(std::memory_order_relaxed)) return nullptr;
    if (t_shelf >= kShelves) t_shelf = g_store.next.fetch_add(1, std::memory_order_relaxed) % kShelves;
    Shelf& s = g_store.shelf[t_shelf];
    return s.busy.exchange(true, std::memory_order_acquire) ? nullptr : &s;
}

inline void give(Shelf* s) { s->busy.store(false, std::memory_order_release); }

inline uint32_t classOf(size_t size) {
    if (size > classBytes(kClasses - 1) - kHeader) return kLarge;
    uint32_t c = 0;
    while (classBytes(c) < size + kHeader) ++c;
    return c;
}

inline void* label(void* base, uint32_t kind, size_t size) {
    Header h{kind, static_cast<uint32_t>(size)};
    memcpy(base, &h, sizeof h);
    return static_cast<uint8_t*>(base) + kHeader;
}

inline Header headerOf(const void* block) {
    Header h;
    memcpy(&h, static_cast<const uint8_t*>(block) - kHeader, sizeof h);
    return h;
}

}  // namespace shelves

// malloc's contract: null when the heap has no room (or for sizes of 4 GiB and more).
inline void* blockAlloc(size_t size) {
    using namespace shelves;
    if (size > 0xFFFFFFFFu - kHeader) return nullptr;
    const uint32_t c = kExact ? kLarge : classOf(size);
    if (c == kLarge) {
        void* base = malloc(size + kHeader);
        return base ? label(base, kLarge, size) : nullptr;
    }
    void* base = nullptr;
    if (Shelf* s = take()) {
        if ((base = s->head[c])) {
            s->head[c] = *static_cast<void**>(base);
            --s->count[c];
        }
        give(s);
    }
    if (!base && !(base = malloc(classBytes(c)))) return nullptr;
    return label(base, c, size);
}

inline void* blockCalloc(size_t size) {
    void* block = blockAlloc(size);
    if (block) memset(block, 0, size);
    return block;
}

// A block from blockAlloc (or null) given back.
inline void blockFree(void* block) {
    using namespace shelves;
    if (!block) return;
    void* base = static_cast<uint8_t*>(block) - kHeader;
    const uint32_t c = headerOf(block).kind;
    if (c < kClasses)
        if (Shelf* s = take()) {
            const bool kept = s->count[c] < classLimit(c);
            if (kept) {
                *static_cast<void**>(base) = s->head[c];
                s->head[c] = base;
                ++s->count[c];
            }
            give(s);
            if (kept) return;
        }
    free(base);
}

// realloc's contract: the old block stays whole when there is no room for the new one.
inline void* blockRealloc(void* block, size_t size) {
    using namespace shelves;
    if (!block) return blockAlloc(size);
    const Header h = headerOf(block);
    if (h.kind < kClasses && size <= classBytes(h.kind) - kHeader) {
        label(static_cast<uint8_t*>(block) - kHeader, h.kind, size);
        return block;
    }
    void* grown = blockAlloc(size);
    if (!grown) return nullptr;
    memcpy(grown, block, h.size < size ? h.size : size);
    blockFree(block);
    return grown;
}

// For classes whose objects the check creates and deletes once per file: `new` and `delete` of the
// class and its subclasses go through the shelves.
struct ShelvedObject {
    static void* operator new(size_t size) {
        void* p = blockAlloc(size);
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return blockAlloc(size); }
    static void operator delete(void* p) noexcept { blockFree(p); }
    static void operator delete(void* p, const std::nothrow_t&) noexcept { blockFree(p); }
};

// Owns a block of blockAlloc.
struct BlockDeleter {
    void operator()(void* p) const noexcept { blockFree(p); }
};
template <class T>
using BlockPtr = std::unique_ptr<T, BlockDeleter>;

// The same for the vectors a check fills and drops.
template <class T>
struct ShelfAllocator {
    using value_type = T;
    ShelfAllocator() = default;
    template <class U>
    ShelfAllocator(const ShelfAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        void* p = n <= 0xFFFFFFFFu / sizeof(T) ? blockAlloc(n * sizeof(T)) : nullptr;
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { blockFree(p); }
    template <class U>
    bool operator==(const ShelfAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using ShelfVector = std::vector<T, ShelfAllocator<T>>;

}  // namespace kdr::containers
