// SHA-512 and SHA-384 behind the digest entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdris {

struct Sha512State {
    uint64_t h[8];
    uint64_t count;  // bytes fed so far
    uint8_t buffer[128];
};

void sha512Start(Sha512State& s);
void sha384Start(Sha512State& s);
// Either digest's data.
void sha512Feed(Sha512State& s, const void* data, size_t length);
void sha512Finish(Sha512State& s, uint8_t digest[64]);
void sha384Finish(Sha512State& s, uint8_t digest[48]);

}  // namespace kdris
