// The two big-number stacks side by side on the same modular exponentiations: the Montgomery ring of
// the signed-file check (integrity, column kernels) and the one of RSAPublicDecrypt (kdrCmnIS, AVX2 and
// portable). Each call starts from the bytes (ring set-up included on both sides), as the callers do.
// Figures are the best of several runs in microseconds per exponentiation; ratio = ring / kdrCmnIS.
//   bench_bignum [REPEATS]
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "cmnis/core/mont.h"
#include "integrity/bigint.h"
#include "integrity/ring.h"

namespace {

using kdr::integrity::CBigInt;
using kdr::integrity::CMontRing;

uint64_t g_state = 987654321;
uint8_t nextByte() {
    g_state = g_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(g_state >> 56);
}

std::vector<uint8_t> randomBytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = nextByte();
    return v;
}

// Best time per call, in microseconds.
template <class F>
double best(int repeats, int calls, F&& f) {
    return benchBestMsPerCall(repeats, calls, f) * 1e3;
}

// base^exponent mod m through the integrity ring, left to right over the exponent's bits.
CBigInt ringPow(const std::vector<uint8_t>& m, const std::vector<uint8_t>& base, const std::vector<uint8_t>& e) {
    CMontRing ring(CBigInt::FromBigEndian(m.data(), m.size()));
    const CBigInt x = ring.ToMontgomery(CBigInt::FromBigEndian(base.data(), base.size()));
    CBigInt acc = ring.One();
    for (uint8_t byte : e)
        for (int bit = 7; bit >= 0; --bit) {
            acc = ring.Square(acc);
            if ((byte >> bit) & 1) acc = ring.Multiply(acc, x);
        }
    return ring.FromMontgomery(acc);
}

void row(const char* name, size_t modBytes, size_t expBytes, int repeats, int calls) {
    std::vector<uint8_t> m = randomBytes(modBytes), base = randomBytes(modBytes), e = randomBytes(expBytes);
    m[0] |= 0x80;
    m.back() |= 1;
    base[0] &= 0x7F;
    e[0] |= 0x80;
    std::vector<uint8_t> out(modBytes), check(modBytes);
    // Both stacks must agree before their times mean anything.
    CBigInt r = ringPow(m, base, e);
    kdris::powModUsing(kdris::PowModCode::best, base.data(), base.size(), e.data(), e.size(), m.data(), m.size(),
                       out.data());
    if (r != CBigInt::FromBigEndian(out.data(), out.size())) {
        printf("%s: the two stacks disagree\n", name);
        return;
    }
    const double ring = best(repeats, calls, [&] { r = ringPow(m, base, e); });
    const double avx2 = best(repeats, calls, [&] {
        kdris::powModUsing(kdris::PowModCode::avx2, base.data(), base.size(), e.data(), e.size(), m.data(),
                           m.size(), out.data());
    });
    const double portable = best(repeats, calls, [&] {
        kdris::powModUsing(kdris::PowModCode::portable, base.data(), base.size(), e.data(), e.size(), m.data(),
                           m.size(), out.data());
    });
    printf("%-26s ring %9.1f us  kdrCmnIS avx2 %9.1f us  portable %9.1f us  ratio ring/avx2 %.2f\n", name, ring,
           avx2, portable, ring / avx2);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? atoi(argv[1]) : 5;
    if (!kdris::powModAvx2Usable()) printf("note: no AVX2 here; the avx2 column runs the portable code\n");
    row("1024-bit mod, 160-bit exp", 128, 20, repeats, 200);   // one exponentiation of a DSA check
    row("1024-bit mod, 1024-bit exp", 128, 128, repeats, 30);
    row("2048-bit mod, 17-bit exp", 256, 3, repeats, 500);     // an RSA-2048 verify (e = 65537)
    row("2048-bit mod, 2048-bit exp", 256, 256, repeats, 5);
    return 0;
}
