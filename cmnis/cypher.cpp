// The block scrambler: the data XOR a key stream, so the same call undoes it. The stream is a
// counter-mode mix of a seed drawn from the key and the length (SplitMix64's finalizer), so every
// eight-byte word is scrambled independently and fast.
#include "kdrCmnIS.h"

#include <cstring>

namespace {

constexpr uint32_t kInvalidParameter = 87;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

extern "C" uint32_t KDR_CALL cyphSimpleCode(void* data, uint64_t length, uint32_t key) {
    if (!length) return 0;
    if (!data || length > SIZE_MAX) return kInvalidParameter;
    uint8_t* p = static_cast<uint8_t*>(data);
    const uint64_t seed = mix((uint64_t(key) << 32 | 0x6B647221u) ^ mix(length));
    uint64_t counter = seed;
    size_t words = static_cast<size_t>(length / 8);
    for (size_t i = 0; i < words; ++i, p += 8) {
        counter += kGolden;
        uint64_t w;
        memcpy(&w, p, 8);
        w ^= mix(counter);
        memcpy(p, &w, 8);
    }
    const size_t tail = static_cast<size_t>(length % 8);
    if (tail) {
        counter += kGolden;
        const uint64_t k = mix(counter);
        for (size_t i = 0; i < tail; ++i) p[i] ^= static_cast<uint8_t>(k >> (8 * i));
    }
    return 0;
}
