// Splits a fuzzer's input into the arguments of one call, and checks the properties the targets share.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

namespace kdrfuzz {

// A property that failed: the fuzzer reports the input (abort is what libFuzzer treats as a crash).
#define KDRFUZZ_CHECK(condition)                                                        \
    do {                                                                                \
        if (!(condition)) {                                                             \
            fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            abort();                                                                    \
        }                                                                               \
    } while (0)

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    size_t left() const { return left_; }
    uint8_t byte() {
        if (!left_) return 0;
        --left_;
        return *p_++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    // The next n bytes (fewer at the end).
    std::vector<uint8_t> bytes(size_t n) {
        n = n < left_ ? n : left_;
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(left_); }
    // 16-bit units up to a zero unit or the end, as an exactly sized, NUL-terminated heap copy (so an
    // over-read of the terminator is caught).
    std::unique_ptr<wchar_t[]> wideUntilZero() {
        std::vector<wchar_t> units;
        while (left_ >= 2) {
            wchar_t u = static_cast<wchar_t>(p_[0] | (p_[1] << 8));
            p_ += 2;
            left_ -= 2;
            if (!u) break;
            units.push_back(u);
        }
        std::unique_ptr<wchar_t[]> out(new wchar_t[units.size() + 1]);
        for (size_t i = 0; i < units.size(); ++i) out[i] = units[i];
        out[units.size()] = 0;
        return out;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// An exactly sized heap copy of bytes, so that a read past them is caught.
inline std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t>& v, size_t extraZeros = 0) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[v.size() + extraZeros + 1]);
    if (!v.empty()) memcpy(out.get(), v.data(), v.size());
    memset(out.get() + v.size(), 0, extraZeros + 1);
    return out;
}

// True when [p, p + n) lies inside [base, base + size).
inline bool inside(const void* p, size_t n, const void* base, size_t size) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
    return a >= b && n <= size && a - b <= size - n;
}

}  // namespace kdrfuzz
