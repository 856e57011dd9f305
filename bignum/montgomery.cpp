// Montgomery products and exponentiation over the word routines.
#include "bignum/montgomery.h"

#include <memory>
#include <new>

#include "bignum/limbs.h"
#include "bignum/mont_columns.h"

namespace kdr::bignum::words {

namespace {

// r[n] = a^-1 mod W^n for odd a by Newton iteration, doubling the precision with each half; t is a
// workspace of 3n words. With x the inverse modulo W^h (h = n / 2), a x = 1 + c W^h modulo W^n, so
// the step x (2 - a x) = x - x c W^h keeps x as its low half and needs only h-word products: c from
// the high half of a0 x and the low half of a1 x, then the low half of x c.
void inverseModPower(word* r, word* t, const word* a, size_t n) {
    if (n == 2) {
        dword m = (static_cast<dword>(a[1]) << 32) | a[0];
        dword x = m & 7;  // an odd m is its own inverse modulo 8
        for (int i = 0; i < 5; ++i) x *= 2 - m * x;  // 3, 6, 12, 24, 48 bits -> beyond 64
        r[0] = static_cast<word>(x);
        r[1] = static_cast<word>(x >> 32);
        return;
    }
    const size_t h = n / 2;
    inverseModPower(r, t, a, h);
    word* low = t;          // n words: a0 x
    word* c = t + n;        // h words
    word* ws = t + n + h;   // the products' workspace, n words
    multiply(low, ws, a, r, h);
    multiplyBottom(c, ws, a + h, r, h);
    addWords(c, c, low + h, h);
    multiplyBottom(low, ws, r, c, h);  // x c mod W^h
    for (size_t i = 0; i < h; ++i) r[h + i] = ~low[i];
    incrementWords(r + h, h, 1);
}

// Layout of the workspace: [0, 2n) the product, [2n, 8n) the reduction's room, [8n, ...) what the
// column form keeps. r = x div R - (t m) div R with t = x_low u mod R, so t m = x_low mod R: the
// low halves cancel, and the difference is above -m.
void reduceWords(word* r, const word* x, const word* m, const word* u, size_t n, word* ws) {
    word* t = ws + 2 * n;
    word* h = ws + 3 * n;
    multiplyBottom(t, ws + 3 * n, x, u, n);
    multiplyTop(h, ws + 4 * n, x, t, m, n);
    if (subtractWords(r, x + n, h, n)) addWords(r, r, m, n);
}

}  // namespace

size_t montWorkspaceWords(size_t n) { return 8 * n + (columns::fits(n) ? columns::workspaceWords(n) : 0); }

void montPrepare(word* u, word* ws, const word* m, size_t n) {
    inverseModPower(u, ws, m, n);
    if (columns::fits(n)) columns::prepare(ws + 8 * n, m, u, n);
}

void montMultiply(word* r, const word* a, const word* b, const word* m, const word* u, size_t n, word* ws) {
    if (columns::serves(n)) {
        columns::montMultiply(r, a, b, m, u, n, ws + 8 * n);
        return;
    }
    multiply(ws, ws + 2 * n, a, b, n);
    reduceWords(r, ws, m, u, n, ws);
}

void montSquare(word* r, const word* a, const word* m, const word* u, size_t n, word* ws) {
    if (columns::serves(n)) {
        columns::montSquare(r, a, m, u, n, ws + 8 * n);
        return;
    }
    square(ws, ws + 2 * n, a, n);
    reduceWords(r, ws, m, u, n, ws);
}

void montReduce(word* r, const word* x, const word* m, const word* u, size_t n, word* ws) {
    if (columns::serves(n)) {
        columns::montReduce(r, x, m, u, n, ws + 8 * n);
        return;
    }
    reduceWords(r, x, m, u, n, ws);
}

namespace {

struct Number {
    word w[kMaxLimbs];
};

// The products modulo one m, for powLeftToRight.
class WordRing {
public:
    WordRing(const word* m, const word* u, size_t n, word* ws) : m_(m), u_(u), n_(n), ws_(ws) {}
    void mul(Number& r, const Number& a, const Number& b) const { montMultiply(r.w, a.w, b.w, m_, u_, n_, ws_); }
    void square(Number& r, const Number& a) const { montSquare(r.w, a.w, m_, u_, n_, ws_); }

private:
    const word* m_;
    const word* u_;
    size_t n_;
    word* ws_;
};

}  // namespace

bool powModWords(uint32_t* out, const uint32_t* base, const uint8_t* exponent, size_t expLength,
                 const uint32_t* n, size_t L) {
    const size_t N = roundupSize(L);
    const std::unique_ptr<word[]> ws(new (std::nothrow) word[montWorkspaceWords(N)]());
    if (!ws) return false;
    Number m{}, u{}, x{}, acc{};
    copyWords(m.w, n, L);
    montPrepare(u.w, ws.get(), m.w, N);
    // x R = x R^2 R^-1, with R^2 mod m = 2^(64 N) mod m.
    powerOfTwoMod(acc.w, 64 * N, n, L);
    copyWords(x.w, base, L);
    const WordRing ring(m.w, u.w, N, ws.get());
    ring.mul(x, x, acc);
    if (!powLeftToRight(ring, acc, x, exponent, expLength)) {
        // x^0 = 1, which is 0 modulo 1.
        setWords(out, 0, L);
        out[0] = L > 1 || n[0] != 1;
        return true;
    }
    word* wide = ws.get();
    copyWords(wide, acc.w, N);
    setWords(wide + N, 0, N);
    montReduce(acc.w, wide, m.w, u.w, N, ws.get());
    copyWords(out, acc.w, L);
    return true;
}

}  // namespace kdr::bignum::words
