// Timings of the 8-word base products of the column form and of the Montgomery products built on
// them (32-word odd modulus, the size of the signed-file check). Each figure is the best of several
// runs, in ns per call, as the machine is shared.
//   bench_bigword [REPEATS]
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "integrity/bigint.h"
#include "bignum/bigword_kernel.h"
#include "bignum/mont_columns.h"
#include "bignum/mont_columns_base.h"
#include "integrity/ring.h"

namespace {

using kdr::integrity::CBigInt;
using kdr::integrity::CMontRing;
using kdr::bignum::words::word;
namespace columns = kdr::bignum::words::columns;

uint64_t g_state = 12345;
word nextWord() {
    g_state = g_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<word>(g_state >> 32);
}

CBigInt randomValue(size_t n, bool odd) {
    std::vector<uint8_t> be(4 * n);
    for (auto& x : be) x = static_cast<uint8_t>(nextWord());
    be[0] |= 0x80;
    if (odd) be.back() |= 1;
    return CBigInt::FromBigEndian(be.data(), be.size());
}

// Best time per call, in ns.
template <class F>
double best(int repeats, int calls, F&& f) {
    return benchBestMsPerCall(repeats, calls, f) * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? atoi(argv[1]) : 30;
    if (!columns::serves(32)) printf("note: no column form on this machine (kernels timed anyway)\n");

    // Operands inside one block, as in the recursion's workspace; c is kept apart from them.
    alignas(32) word ops[32];
    alignas(32) columns::col c[16 * 8];
    for (auto& x : ops) x = nextWord();
    const word* a = ops;
    const word* b = ops + 8;
    // Several destinations so that calls do not wait on one another's stores.
    int slot = 0;
    auto next = [&] {
        slot = (slot + 1) & 7;
        return c + 16 * slot;
    };
    const int calls = 20000;
    // Brings the core up to speed before the first figure.
    for (const double until = benchNowMs() + 200; benchNowMs() < until;) columns::baseProduct(c, a, b);
    const double product = best(repeats, calls, [&] {
        columns::baseProduct(next(), a, b);
        asm volatile("" ::: "memory");
    });
    const double bottom = best(repeats, calls, [&] {
        columns::baseBottom(next(), a, b);
        asm volatile("" ::: "memory");
    });
    const double square = best(repeats, calls, [&] {
        columns::baseSquare(next(), a);
        asm volatile("" ::: "memory");
    });
    // Operands 4 bytes off a 16-byte boundary, as words inside a workspace may be: some loads then
    // cross a cache line.
    const double offset = best(repeats, calls, [&] {
        columns::baseProduct(next(), ops + 1, ops + 9);
        asm volatile("" ::: "memory");
    });
    printf("baseProduct       %7.1f ns\n", product);
    printf("baseProduct, operands 4 bytes off %7.1f ns\n", offset);
    printf("baseBottom        %7.1f ns\n", bottom);
    printf("baseSquare        %7.1f ns\n", square);

    const CBigInt m = randomValue(32, true);
    CMontRing ring(m);
    CBigInt x = ring.ToMontgomery(randomValue(32, false) % m), y = ring.ToMontgomery(randomValue(32, false) % m);
    const int ringCalls = 2000;
    const double multiply = best(repeats, ringCalls, [&] { x = ring.Multiply(x, y); });
    const double squareRing = best(repeats, ringCalls, [&] { x = ring.Square(x); });
    printf("CMontRing::Multiply (32 words) %7.1f ns\n", multiply);
    printf("CMontRing::Square   (32 words) %7.1f ns\n", squareRing);
    return 0;
}
