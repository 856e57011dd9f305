// Timings of the signed-file arithmetic and the file digests, measured inside the process:
//   bench_dsa verify SECONDS FIXTURE   DSA_Verify on built-in key 2 (1024/160) with the signature of
//                                      FIXTURE (a text file signed with that key); prints verifies/s
//   bench_dsa parts ROUNDS FIXTURE    the steps of that DSA_Verify one by one (best of ROUNDS
//                                      loops, microseconds per step), the products of the two-base
//                                      power apart from its own bookkeeping
//   bench_dsa md5|sha256 ROUNDS FILE   mdaGenerateFromName / sha256GenerateFromName; prints the best
//                                      time in ms and the digest
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "integrity/ring.h"
#include "kdrCmnBS.h"
#include "kdrCmnIS.h"

namespace {

// Seconds.
double now() { return benchNowMs() / 1000.0; }

// The signature of a text fixture and the MD5 digest it signs (printable bytes only).
bool signedDigest(const wchar_t* fixture, uint8_t* sig, uint8_t* digest) {
    uint64_t offset = 0;
    if (!DSA_FileGetSig(fixture, sig, nullptr, KDR_DSA_SELECT_DSA, nullptr, &offset)) {
        fprintf(stderr, "no signature in the fixture\n");
        return false;
    }
    FILE* f = _wfopen(fixture, L"rb");
    std::vector<uint8_t> kept;
    for (uint64_t i = 0; f && i < offset; ++i) {
        int c = fgetc(f);
        if (c >= 0x20 && c < 0x80) kept.push_back(static_cast<uint8_t>(c));
    }
    if (f) fclose(f);
    mdaGenerate(kept.data(), static_cast<uint32_t>(kept.size()), digest);
    if (!DSA_Verify(digest, 16, sig, 40, 2)) {
        fprintf(stderr, "the fixture's signature does not verify with key 2\n");
        return false;
    }
    return true;
}

int verify(double seconds, const wchar_t* fixture) {
    uint8_t sig[40], digest[16];
    if (!signedDigest(fixture, sig, digest)) return 1;
    long count = 0;
    double start = now(), end;
    do {
        for (int i = 0; i < 50; ++i) count += DSA_Verify(digest, 16, sig, 40, 2) ? 1 : 0;
        end = now();
    } while (end - start < seconds);
    printf("verify/s %.1f\n", count / (end - start));
    return 0;
}

using kdr::integrity::CBigInt;
using kdr::integrity::CGroupArith;
using kdr::integrity::CMontRing;

// Microseconds per call of step: the best of rounds loops of enough calls for about 2 ms each.
template <class Step>
double perCall(int rounds, Step step) {
    int calls = 1;
    for (;;) {
        double t0 = benchNowMs();
        for (int i = 0; i < calls; ++i) step();
        if (benchNowMs() - t0 > 2.0 || calls >= (1 << 20)) break;
        calls *= 2;
    }
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        double t0 = benchNowMs();
        for (int i = 0; i < calls; ++i) step();
        double t = (benchNowMs() - t0) * 1000.0 / calls;
        if (t < best) best = t;
    }
    return best;
}

// Counts the group operations of the two-base algorithm for given exponents; each returns the same
// constant (of the ring's size, so that the table copies cost what they cost on the ring), which
// the algorithm never looks at. So the algorithm on this group is its bookkeeping alone.
class CountingGroup : public CGroupArith {
public:
    explicit CountingGroup(const CBigInt& value) : m_value(value) {}
    const CBigInt& Identity() override { return m_value; }
    const CBigInt& Add(const CBigInt&, const CBigInt&) override {
        ++adds;
        return m_value;
    }
    const CBigInt& Double(const CBigInt&) override {
        ++doubles;
        return m_value;
    }
    CBigInt& AddInPlace(CBigInt& a, const CBigInt&) override {
        ++adds;
        return a;
    }
    long adds = 0, doubles = 0;

private:
    CBigInt m_value;
};

// Keeps the compiler from dropping a step whose result is unused.
volatile uint32_t g_sink;
void keep(const CBigInt& v) { g_sink = g_sink + v.GetWord(0); }

int parts(int rounds, const wchar_t* fixture) {
    uint8_t sig[40], digest[16];
    if (!signedDigest(fixture, sig, digest)) return 1;
    DsaKeyRecord key;
    if (!GetKeyData(2, &key)) return 1;
    const CBigInt p = CBigInt::FromBigEndian(key.p, key.pLength), q = CBigInt::FromBigEndian(key.q, key.qLength);
    const CBigInt g = CBigInt::FromBigEndian(key.g, key.gLength), y = CBigInt::FromBigEndian(key.y, key.yLength);
    const size_t n = q.ByteLength();
    const CBigInt r = CBigInt::FromBigEndian(sig, n), s = CBigInt::FromBigEndian(sig + n, n);
    const CBigInt h = CBigInt::FromBigEndian(digest, 16);
    const CBigInt w = s.ModInverse(q), u1 = (h * w) % q, u2 = (r * w) % q;
    CMontRing ring(p);
    const CBigInt gm = ring.ToMontgomery(g), ym = ring.ToMontgomery(y);
    const CBigInt power = ring.TwoBasePower(gm, u1, ym, u2);
    if (ring.FromMontgomery(power) % q != r) {
        fprintf(stderr, "the steps do not give r\n");
        return 1;
    }
    CountingGroup counting(gm);
    counting.TwoBaseMultiple(gm, u1, ym, u2);
    const long adds = counting.adds, doubles = counting.doubles;

    struct Row {
        const char* name;
        double us;
    };
    std::vector<Row> rows;
    rows.push_back({"GetKeyData", perCall(rounds, [] {
                        DsaKeyRecord k;
                        g_sink = g_sink + GetKeyData(2, &k);
                    })});
    rows.push_back({"FromBigEndian x7", perCall(rounds, [&] {
                        keep(CBigInt::FromBigEndian(key.p, key.pLength));
                        keep(CBigInt::FromBigEndian(key.q, key.qLength));
                        keep(CBigInt::FromBigEndian(key.g, key.gLength));
                        keep(CBigInt::FromBigEndian(key.y, key.yLength));
                        keep(CBigInt::FromBigEndian(sig, n));
                        keep(CBigInt::FromBigEndian(sig + n, n));
                        keep(CBigInt::FromBigEndian(digest, 16));
                    })});
    rows.push_back({"range checks", perCall(rounds, [&] {
                        g_sink = g_sink + (r >= q || r.IsZero() || s >= q || s.IsZero() || p.IsEven() ||
                                           p.BitLength() < 2);
                    })});
    rows.push_back({"ModInverse (160 bits)", perCall(rounds, [&] { keep(s.ModInverse(q)); })});
    rows.push_back({"(h w) % q, (r w) % q", perCall(rounds, [&] {
                        keep((h * w) % q);
                        keep((r * w) % q);
                    })});
    rows.push_back({"CMontRing(p)", perCall(rounds, [&] {
                        CMontRing fresh(p);
                        keep(fresh.One());
                    })});
    rows.push_back({"ToMontgomery x2", perCall(rounds, [&] {
                        keep(ring.ToMontgomery(g));
                        keep(ring.ToMontgomery(y));
                    })});
    rows.push_back({"TwoBasePower bookkeeping", perCall(rounds, [&] { keep(counting.TwoBaseMultiple(gm, u1, ym, u2)); })});
    const double mul = perCall(rounds, [&] { keep(ring.Multiply(gm, ym)); });
    const double sqr = perCall(rounds, [&] { keep(ring.Square(gm)); });
    const double products = adds * mul + doubles * sqr;
    rows.push_back({"FromMontgomery", perCall(rounds, [&] { keep(ring.FromMontgomery(power)); })});
    const CBigInt back = ring.FromMontgomery(power);
    rows.push_back({"final % q and v == r", perCall(rounds, [&] { g_sink = g_sink + (back % q == r); })});

    double outside = 0;
    for (const Row& row : rows) {
        printf("%-26s %8.2f us\n", row.name, row.us);
        outside += row.us;
    }
    printf("%-26s %8.2f us\n", "sum of the above", outside);
    printf("%-26s %8.2f us  (%ld products x %.2f us, %ld squares x %.2f us)\n", "TwoBasePower products", products,
           adds, mul, doubles, sqr);
    printf("%-26s %8.2f us\n", "TwoBasePower", perCall(rounds, [&] { keep(ring.TwoBasePower(gm, u1, ym, u2)); }));
    printf("%-26s %8.2f us\n", "CMontRing .. % q in a row", perCall(rounds, [&] {
        CMontRing fresh(p);
        const CBigInt a = fresh.ToMontgomery(g), b = fresh.ToMontgomery(y);
        g_sink = g_sink + (fresh.FromMontgomery(fresh.TwoBasePower(a, u1, b, u2)) % q == r);
    }));
    printf("%-26s %8.2f us\n", "DSA_Verify", perCall(rounds, [&] { g_sink = g_sink + DSA_Verify(digest, 16, sig, 40, 2); }));
    return 0;
}

int digest(bool sha, int rounds, const wchar_t* file) {
    uint8_t d[32];
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        double t0 = now();
        uint32_t rc = sha ? sha256GenerateFromName(file, d) : mdaGenerateFromName(file, d);
        double t = now() - t0;
        if (rc) {
            fprintf(stderr, "error %u\n", rc);
            return 1;
        }
        if (t < best) best = t;
    }
    printf("ms %.1f ", best * 1000);
    for (int i = 0; i < (sha ? 32 : 16); ++i) printf("%02x", d[i]);
    printf("\n");
    return 0;
}

// DSA_FileVerify of a file signed with a binary block: the digest of every byte before the block,
// read through the guarded copy of its mapped view. The signature is a dummy (the check fails after
// the digest and three key tries).
int fileVerify(int rounds, const wchar_t* file) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        uint32_t key = 0;
        double t0 = now();
        DSA_FileVerify(file, nullptr, 0x01 | KDR_DSA_NO_TRACKER, &key, nullptr);
        double t = now() - t0;
        if (key == 0) {
            fprintf(stderr, "no DSA check of %ls\n", file);
            return 1;
        }
        if (t < best) best = t;
    }
    printf("ms %.1f\n", best * 1000);
    return 0;
}

}  // namespace

std::wstring wide(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return w;
}

int main(int argc, char** argv) {
    if (argc != 4) argc = 0;
    const std::string command = argc ? argv[1] : "";
    if (command == "verify") return verify(atof(argv[2]), wide(argv[3]).c_str());
    if (command == "parts") return parts(atoi(argv[2]), wide(argv[3]).c_str());
    if (command == "fileverify") return fileVerify(atoi(argv[2]), wide(argv[3]).c_str());
    if (command == "md5" || command == "sha256") return digest(command == "sha256", atoi(argv[2]), wide(argv[3]).c_str());
    fprintf(stderr, "usage: bench_dsa verify SECONDS FIXTURE | parts ROUNDS FIXTURE | md5|sha256|fileverify ROUNDS FILE\n");
    return 2;
}
