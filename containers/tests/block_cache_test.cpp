// The shelves of small blocks: the malloc and realloc contracts across the size classes, and many
// more threads than shelves taking blocks, handing them to each other and giving them back, where a
// block given to two takers at once would show as another thread's bytes.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "containers/block_cache.h"

using namespace kdr::containers;

namespace {

void fill(void* block, size_t size, uint32_t seed) {
    auto* p = static_cast<uint8_t*>(block);
    for (size_t k = 0; k < size; ++k) p[k] = static_cast<uint8_t>(seed * 131 + k * 7 + (k >> 8));
}

bool holds(const void* block, size_t size, uint32_t seed) {
    auto* p = static_cast<const uint8_t*>(block);
    for (size_t k = 0; k < size; ++k)
        if (p[k] != static_cast<uint8_t>(seed * 131 + k * 7 + (k >> 8))) return false;
    return true;
}

// Sizes at both sides of every class edge (header of 8 bytes on 32-bit code) and beyond the last.
const size_t kSizes[] = {0, 1, 23, 24, 25, 56, 57, 120, 121, 1000, 4088, 4089, 16376, 16377, 100000};

TEST(BlockCache, KeepsTheContractsOfMallocAndRealloc) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        // A block that comes back dirty from the shelf is zeroed by blockCalloc.
        void* dirty = blockAlloc(size);
        ASSERT_NE(dirty, nullptr);
        memset(dirty, 0xA5, size);
        blockFree(dirty);
        auto* zeroed = static_cast<uint8_t*>(blockCalloc(size));
        ASSERT_NE(zeroed, nullptr);
        for (size_t k = 0; k < size; ++k) ASSERT_EQ(zeroed[k], 0) << k;
        fill(zeroed, size, 3);
        // Growing keeps every byte; shrinking keeps the first ones and, within the class, the block.
        for (size_t step : {size_t(1), size + 40, size_t(20000)}) {
            const size_t bigger = size + step;
            void* grown = blockRealloc(zeroed, bigger);
            ASSERT_NE(grown, nullptr);
            ASSERT_TRUE(holds(grown, size, 3));
            fill(grown, bigger, 3);
            zeroed = static_cast<uint8_t*>(grown);
            size = bigger;
        }
        void* shrunk = blockRealloc(zeroed, size - 1);
        EXPECT_TRUE(holds(shrunk, size - 1, 3));
        blockFree(shrunk);
    }
    void* inClass = blockAlloc(100);
    EXPECT_EQ(blockRealloc(inClass, 60), inClass);
    blockFree(inClass);
    blockFree(nullptr);
    void* fresh = blockRealloc(nullptr, 40);
    ASSERT_NE(fresh, nullptr);
    blockFree(fresh);
}

TEST(BlockCache, RefusesWhatCannotBeHeld) {
    EXPECT_EQ(blockAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(blockAlloc(SIZE_MAX - 4), nullptr);
    void* block = blockAlloc(64);
    fill(block, 64, 9);
    EXPECT_EQ(blockRealloc(block, SIZE_MAX), nullptr);
    EXPECT_TRUE(holds(block, 64, 9));  // a failed realloc leaves the block whole
    blockFree(block);
    // A count whose bytes pass 4 GiB.
    EXPECT_THROW(ShelfAllocator<uint32_t>().allocate(0x40000000u), std::bad_alloc);
}

TEST(BlockCache, MoreThreadsThanShelvesNeverShareABlock) {
    struct Handed {
        void* block;
        size_t size;
        uint32_t seed;
    };
    std::mutex lock;
    std::deque<Handed> handed;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const int count = 3 * shelves::kShelves;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            uint32_t random = 2463534242u + t;
            std::vector<Handed> mine;
            for (int k = 0; k < 4000; ++k) {
                random ^= random << 13, random ^= random >> 17, random ^= random << 5;
                const size_t size = kSizes[random % (sizeof(kSizes) / sizeof(kSizes[0]) - 1)];
                const uint32_t seed = static_cast<uint32_t>(t * 100000 + k);
                void* block = blockAlloc(size);
                if (!block) {
                    ++wrong;
                    continue;
                }
                fill(block, size, seed);
                if (random & 1) {
                    std::lock_guard<std::mutex> hold(lock);
                    handed.push_back({block, size, seed});
                } else {
                    mine.push_back({block, size, seed});
                }
                // Give back some of one's own and one block another thread took.
                if (mine.size() > 8) {
                    const Handed h = mine[random % mine.size()];
                    mine.erase(mine.begin() + (random % mine.size()));
                    if (!holds(h.block, h.size, h.seed)) ++wrong;
                    blockFree(h.block);
                }
                Handed other{};
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (handed.size() > 16) {
                        other = handed.front();
                        handed.pop_front();
                    }
                }
                if (other.block) {
                    if (!holds(other.block, other.size, other.seed)) ++wrong;
                    blockFree(other.block);
                }
            }
            for (const Handed& h : mine) {
                if (!holds(h.block, h.size, h.seed)) ++wrong;
                blockFree(h.block);
            }
        });
    for (auto& t : threads) t.join();
    for (const Handed& h : handed) {
        if (!holds(h.block, h.size, h.seed)) ++wrong;
        blockFree(h.block);
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
