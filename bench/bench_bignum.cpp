// The big-number codes of both DLLs side by side, on the same inputs and in one process; results are
// checked equal before they are timed. Figures are the best of several runs in microseconds per call.
//   bench_bignum [REPEATS [DSA_VECTORS]]
// 1. Modular exponentiation from the bytes (set-up included), as RSAPublicDecrypt does: the
//    integrity ring (binary, CMontRing), kdrCmnIS's AVX2 digit code, the word routines (with the
//    column kernels, and with at most the x86 base cases as on a processor without AVX2) and the
//    portable code. kdrCmnIS's choice (bestPowModCode): avx2 where the processor has it from 256 bits
//    on (unchanged); without AVX2 it was portable and is now the word routines where their rounded
//    size costs little ("no-AVX2" = the choice there, "gain" = portable / the choice).
// 2. The two-base power x^e1 y^e2 mod p of the DSA check (e1, e2 of q's size), the prepared key's
//    work per verification: the ring's Shamir walk (CMontRing::TwoBasePower, its table made per call,
//    then out of Montgomery form) against the AVX2 digit code (Avx2TwoBase, table made once), and the
//    latter with its preparation included.
// 3. dsaVerifyDigest on the test vectors' keys with each power code (keys prepared on the first call).
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bignum/bigword_kernel.h"
#include "bignum/cpu.h"
#include "bignum/mont_avx2.h"
#include "cmnis/core/mont.h"
#include "integrity/bigint.h"
#include "integrity/dsa_math.h"
#include "integrity/ring.h"

namespace {

using kdr::integrity::CBigInt;
using kdr::integrity::CMontRing;
using Bytes = std::vector<uint8_t>;
namespace kernel = kdr::bignum::words::kernel;

uint64_t g_state = 987654321;
uint8_t nextByte() {
    g_state = g_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(g_state >> 56);
}

Bytes randomBytes(size_t n) {
    Bytes v(n);
    for (auto& b : v) b = nextByte();
    return v;
}

// Best time per call, in microseconds.
template <class F>
double best(int repeats, int calls, F&& f) {
    return benchBestMsPerCall(repeats, calls, f) * 1e3;
}

// base^exponent mod m through the integrity ring, left to right over the exponent's bits.
CBigInt ringPow(const Bytes& m, const Bytes& base, const Bytes& e) {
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

// kdrCmnIS's power with one code, the word routines' base cases as chosen.
void isPow(kdris::PowModCode code, const Bytes& m, const Bytes& base, const Bytes& e, Bytes& out) {
    kdris::powModUsing(code, base.data(), base.size(), e.data(), e.size(), m.data(), m.size(), out.data());
}

void powRow(const char* name, size_t modBytes, size_t expBytes, int repeats, int calls) {
    Bytes m = randomBytes(modBytes), base = randomBytes(modBytes), e = randomBytes(expBytes);
    m[0] |= 0x80;
    m.back() |= 1;
    base[0] &= 0x7F;
    e[0] |= 0x80;
    Bytes out(modBytes);
    // Every code must agree before their times mean anything.
    CBigInt r = ringPow(m, base, e);
    const struct {
        kdris::PowModCode code;
        kernel::Choice kernels;
    } codes[] = {{kdris::PowModCode::avx2, kernel::Choice::Automatic},
                 {kdris::PowModCode::words, kernel::Choice::Automatic},
                 {kdris::PowModCode::words, kernel::Choice::NoVector},
                 {kdris::PowModCode::portable, kernel::Choice::Automatic}};
    double t[4];
    for (int i = 0; i < 4; ++i) {
        kernel::select(codes[i].kernels);
        isPow(codes[i].code, m, base, e, out);
        if (r != CBigInt::FromBigEndian(out.data(), out.size())) {
            printf("%s: the codes disagree\n", name);
            kernel::select(kernel::Choice::Automatic);
            return;
        }
        t[i] = best(repeats, calls, [&] { isPow(codes[i].code, m, base, e, out); });
    }
    kernel::select(kernel::Choice::Automatic);
    const double ring = best(repeats, calls, [&] { r = ringPow(m, base, e); });
    const bool words = kdris::bestPowModCode((modBytes + 3) / 4, false) == kdris::PowModCode::words;
    printf("%-22s ring %8.1f  avx2 %8.1f  words %8.1f  words-novec %8.1f  portable %8.1f us"
           "  ring/avx2 %.2f  no-AVX2 %-8s gain %.2f\n",
           name, ring, t[0], t[1], t[2], t[3], ring / t[0], words ? "words" : "portable", words ? t[3] / t[2] : 1.0);
}

std::vector<uint32_t> limbs(const CBigInt& x, size_t L) {
    std::vector<uint32_t> w(L);
    for (size_t i = 0; i < L; ++i) w[i] = x.GetWord(i);
    return w;
}

void twoBaseRow(const char* name, size_t pBits, size_t qBits, int repeats, int calls) {
    Bytes pb = randomBytes(pBits / 8), xb = randomBytes(pBits / 8), yb = randomBytes(pBits / 8);
    Bytes e1b = randomBytes(qBits / 8), e2b = randomBytes(qBits / 8);
    pb[0] |= 0x80;
    pb.back() |= 1;
    xb[0] &= 0x7F;
    yb[0] &= 0x7F;
    const CBigInt p = CBigInt::FromBigEndian(pb.data(), pb.size()), x = CBigInt::FromBigEndian(xb.data(), xb.size()),
                  y = CBigInt::FromBigEndian(yb.data(), yb.size()), e1 = CBigInt::FromBigEndian(e1b.data(), e1b.size()),
                  e2 = CBigInt::FromBigEndian(e2b.data(), e2b.size());
    const size_t L = p.WordCount();
    CMontRing ring(p);
    const CBigInt xm = ring.ToMontgomery(x), ym = ring.ToMontgomery(y);
    CBigInt r = ring.FromMontgomery(ring.TwoBasePower(xm, e1, ym, e2));
    const double ringTime = best(repeats, calls, [&] { r = ring.FromMontgomery(ring.TwoBasePower(xm, e1, ym, e2)); });
    if (!kdr::bignum::cpuHasAvx2()) {
        printf("%-22s ring %8.1f us  (no AVX2 here: the ring is the only code)\n", name, ringTime);
        return;
    }
    const std::vector<uint32_t> xl = limbs(x, L), yl = limbs(y, L);
    const kdr::bignum::Avx2TwoBase avx2(p.Words(), L, xl.data(), yl.data(), qBits);
    std::vector<uint32_t> out(L);
    avx2.power(out.data(), e1.Words(), e1.AllocatedWords(), e2.Words(), e2.AllocatedWords());
    if (limbs(r, L) != out) {
        printf("%s: the codes disagree\n", name);
        return;
    }
    const double avx2Time = best(repeats, calls, [&] {
        avx2.power(out.data(), e1.Words(), e1.AllocatedWords(), e2.Words(), e2.AllocatedWords());
    });
    const double withSetUp = best(repeats, calls, [&] {
        const kdr::bignum::Avx2TwoBase fresh(p.Words(), L, xl.data(), yl.data(), qBits);
        fresh.power(out.data(), e1.Words(), e1.AllocatedWords(), e2.Words(), e2.AllocatedWords());
    });
    printf("%-22s ring %8.1f  avx2 %8.1f  avx2 with set-up %8.1f us  ring/avx2 %.2f\n", name, ringTime, avx2Time,
           withSetUp, ringTime / avx2Time);
}

Bytes unhex(const std::string& hex) {
    const std::string s = hex.size() % 2 ? "0" + hex : hex;
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// One signature per key of the test vectors, verified again and again under each power code.
void dsaRows(const char* path, int repeats) {
    std::ifstream in(path);
    std::map<std::string, std::vector<Bytes>> keys;
    std::map<std::string, std::pair<Bytes, Bytes>> sigs;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind, name, a, b, c, d;
        f >> kind >> name >> a >> b >> c >> d;
        if (kind == "key") keys[name] = {unhex(a), unhex(b), unhex(c), unhex(d)};
        if (kind == "sig" && !sigs.count(name)) sigs[name] = {unhex(a), unhex(b)};
    }
    using kdr::integrity::DsaPowerCode;
    for (const auto& [name, k] : keys) {
        if (!sigs.count(name)) continue;
        const kdr::integrity::DsaPublicKey key = {k[0].data(), k[0].size(), k[1].data(), k[1].size(),
                                                  k[2].data(), k[2].size(), k[3].data(), k[3].size()};
        const Bytes& digest = sigs[name].first;
        const Bytes& sig = sigs[name].second;
        double t[2];
        const DsaPowerCode codes[] = {DsaPowerCode::ring, DsaPowerCode::best};
        for (int i = 0; i < 2; ++i) {
            kdr::integrity::selectDsaPowerCode(codes[i]);
            bool ok = true;
            t[i] = best(repeats, 200, [&] {
                ok &= kdr::integrity::dsaVerifyDigest(key, digest.data(), digest.size(), sig.data(), sig.size());
            });
            if (!ok) printf("%s: a verification failed\n", name.c_str());
        }
        kdr::integrity::selectDsaPowerCode(DsaPowerCode::best);
        char label[64];
        snprintf(label, sizeof label, "DSA verify %zu/%zu", 8 * k[0].size(), 8 * k[1].size());
        printf("%-22s ring %8.1f  chosen %8.1f us  ring/chosen %.2f\n", label, t[0], t[1], t[0] / t[1]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? atoi(argv[1]) : 5;
    if (!kdris::powModAvx2Usable()) printf("note: no AVX2 here; the avx2 column runs the word routines\n");
    printf("-- exponentiation from the bytes\n");
    powRow("64-bit mod, 64-bit", 8, 8, repeats, 2000);
    powRow("128-bit mod, 17-bit", 16, 3, repeats, 2000);
    powRow("192-bit mod, 192-bit", 24, 24, repeats, 500);
    powRow("256-bit mod, 256-bit", 32, 32, repeats, 500);
    powRow("384-bit mod, 17-bit", 48, 3, repeats, 1000);
    powRow("512-bit mod, 17-bit", 64, 3, repeats, 1000);
    powRow("1056-bit mod, 17-bit", 132, 3, repeats, 1000);
    powRow("1536-bit mod, 17-bit", 192, 3, repeats, 1000);
    powRow("1024-bit mod, 17-bit", 128, 3, repeats, 1000);
    powRow("1024-bit mod, 160-bit", 128, 20, repeats, 200);  // one exponentiation of a DSA check
    powRow("1024-bit mod, 1024-bit", 128, 128, repeats, 30);
    powRow("2048-bit mod, 17-bit", 256, 3, repeats, 500);  // an RSA-2048 verify (e = 65537)
    powRow("2048-bit mod, 2048-bit", 256, 256, repeats, 5);
    powRow("3072-bit mod, 17-bit", 384, 3, repeats, 200);
    powRow("4096-bit mod, 17-bit", 512, 3, repeats, 100);
    printf("-- two-base power x^e1 y^e2 mod p\n");
    twoBaseRow("1024-bit p, 160-bit q", 1024, 160, repeats, 200);
    twoBaseRow("2048-bit p, 256-bit q", 2048, 256, repeats, 50);
    twoBaseRow("3072-bit p, 256-bit q", 3072, 256, repeats, 30);
    if (argc > 2) {
        printf("-- DSA verify (dsaVerifyDigest, key prepared)\n");
        dsaRows(argv[2], repeats);
    }
    return 0;
}
