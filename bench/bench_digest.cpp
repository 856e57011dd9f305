// Times the digests and the CRC-32 of kdrCmnIS on one file, inside the process (so Wine's start-up
// is not counted): reading alone, digesting the bytes already in memory, and reading plus digesting
// in 1 MiB chunks as kdrtool does. Best of the given rounds.
//   bench_digest FILE md5|sha1|sha256|crc32 [ROUNDS]
// Prints: read_ms=... memory_ms=... file_ms=... digest=...
#include "bench/bench_clock.h"
#include "bench/bench_text.h"
#include "kdrCmnIS.h"
#include "kdris/digest_kinds.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DWORD kChunk = 1 << 20;

// The digests of kdrCmnIS, and its CRC-32 in the same shape (the context holds the finished value).
const kdris::DigestKind kCrc32 = {
    L"crc32", 4, [](kdris::DigestContext* c) { *reinterpret_cast<uint32_t*>(c) = 0; },
    [](kdris::DigestContext* c, const void* p, uint32_t n) {
        auto* r = reinterpret_cast<uint32_t*>(c);
        *r = crcGenerate32(p, n, *r);
    },
    [](kdris::DigestContext* c, uint8_t* d) {
        uint32_t v = *reinterpret_cast<uint32_t*>(c);
        for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }};

double now() { return benchNowMs(); }

// Reads the whole file in chunks, handing each to sink; false when the file cannot be read.
template <typename Sink>
bool readFile(const wchar_t* path, uint8_t* buffer, Sink sink) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, kChunk, &got, nullptr)) {
            ok = false;
            break;
        }
        if (!got) break;
        sink(buffer, got);
    }
    CloseHandle(h);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_digest FILE md5|sha1|sha256|crc32 [ROUNDS]\n");
        return 2;
    }
    const std::wstring name = benchWide(argv[2]);
    const kdris::DigestKind* a = name == kCrc32.name ? &kCrc32 : kdris::findDigestKind(name.c_str());
    if (!a) {
        fprintf(stderr, "bench_digest: unknown algorithm\n");
        return 2;
    }
    const int rounds = argc > 3 ? atoi(argv[3]) : 3;
    const std::wstring path = benchWide(argv[1]);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);

    // The whole file in memory, for the digest alone.
    std::vector<uint8_t> all;
    if (!readFile(path.c_str(), buffer.get(), [&](const uint8_t* p, DWORD n) { all.insert(all.end(), p, p + n); })) {
        fprintf(stderr, "bench_digest: cannot read the file\n");
        return 1;
    }
    double readMs = 1e30, memoryMs = 1e30, fileMs = 1e30;
    uint8_t digest[32], again[32];
    for (int r = 0; r < rounds; ++r) {
        double t0 = now();
        uint64_t sum = 0;
        readFile(path.c_str(), buffer.get(), [&](const uint8_t* p, DWORD n) { sum += p[n - 1]; });
        double t1 = now();
        kdris::DigestContext ctx;
        a->init(&ctx);
        for (size_t off = 0; off < all.size(); off += kChunk) {
            size_t n = all.size() - off < kChunk ? all.size() - off : kChunk;
            a->update(&ctx, all.data() + off, static_cast<uint32_t>(n));
        }
        a->final(&ctx, digest);
        double t2 = now();
        a->init(&ctx);
        readFile(path.c_str(), buffer.get(), [&](const uint8_t* p, DWORD n) { a->update(&ctx, p, n); });
        a->final(&ctx, again);
        double t3 = now();
        if (memcmp(digest, again, a->length) != 0) {
            fprintf(stderr, "bench_digest: the two ways disagree\n");
            return 1;
        }
        readMs = t1 - t0 < readMs ? t1 - t0 : readMs;
        memoryMs = t2 - t1 < memoryMs ? t2 - t1 : memoryMs;
        fileMs = t3 - t2 < fileMs ? t3 - t2 : fileMs;
        (void)sum;
    }
    printf("read_ms=%.1f memory_ms=%.1f file_ms=%.1f digest=%s\n", readMs, memoryMs, fileMs,
           benchHex(digest, a->length).c_str());
    return 0;
}
