// Direct access through CGenericFile on a cached file, beside the plain system calls that do the same
// work, in one process (Wine's start-up is not counted). Every variant brings the file to readable
// memory 1 MiB at a time and sums one word of every 4 KiB page there: the reads and the plain peers in
// a 1 MiB buffer (the mapping peer copies out of its view), the address walks in place in the window.
// Best of ROUNDS.
//   bench_file FILE [ROUNDS]
// Prints one line per variant: name=... ms=... sum=..., then the ratios.
#include "bench/bench_clock.h"
#include "kdrCmnBS.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr DWORD kChunk = 1 << 20;

double now() { return benchNowMs(); }

uint64_t fileSize(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &d)) return 0;
    return (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

struct Result {
    double ms = 1e30;
    uint64_t sum = 0;
    const char* note = "";
};

std::vector<unsigned char> g_buffer(kChunk);

// One word of every page of the bytes.
uint64_t sumPages(const void* p, size_t n) {
    const unsigned char* bytes = static_cast<const unsigned char*>(p);
    uint64_t sum = 0;
    for (size_t at = 0; at + 4 <= n; at += 4096) {
        uint32_t w;
        memcpy(&w, bytes + at, 4);
        sum += w;
    }
    return sum;
}

uint64_t take(const void* p, size_t n) {
    memcpy(g_buffer.data(), p, n);
    return sumPages(g_buffer.data(), n);
}

// The whole file mapped once and copied out in 1 MiB pieces. A 32-bit process may not find 1 GiB of
// free address space: then it maps the largest view that fits and walks the file in views of that size.
uint64_t plainMapping(const wchar_t* path, const char** note) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    uint64_t size = fileSize(path), sum = 0;
    uint64_t view = size;
    const unsigned char* p = nullptr;
    while (view >= kChunk && !(p = static_cast<const unsigned char*>(
                                   MapViewOfFile(m, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(view)))))
        view = (view / 2 + 0xFFFF) & ~uint64_t(0xFFFF);
    static char text[64];
    snprintf(text, sizeof text, view == size ? "whole file in one view" : "largest view that fits (%llu MiB), walked",
             static_cast<unsigned long long>(view >> 20));
    *note = text;
    for (uint64_t base = 0; base < size; base += view) {
        if (base) p = static_cast<const unsigned char*>(MapViewOfFile(m, FILE_MAP_READ, DWORD(base >> 32), DWORD(base),
                                                                       SIZE_T(size - base < view ? size - base : view)));
        uint64_t end = size - base < view ? size - base : view;
        for (uint64_t at = 0; at < end; at += kChunk) sum += take(p + at, size_t(end - at < kChunk ? end - at : kChunk));
        UnmapViewOfFile(p);
    }
    CloseHandle(m);
    CloseHandle(h);
    return sum;
}

uint64_t plainReadFile(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    uint64_t sum = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, g_buffer.data(), kChunk, &got, nullptr) || !got) break;
        sum += sumPages(g_buffer.data(), got);
    }
    CloseHandle(h);
    return sum;
}

uint64_t oursRead(const wchar_t* path, unsigned long flags) {
    CGenericFile f;
    f.InitFile(path);
    if (f.InitFile(0, 0, true, flags, 0) || !f.begindirectaccess(0)) return 0;
    uint64_t sum = 0;
    for (;;) {
        unsigned int count = kChunk;
        if (!f.read(g_buffer.data(), count) || !count) break;
        sum += sumPages(g_buffer.data(), count);
    }
    return sum;
}

uint64_t oursAddresses(const wchar_t* path, unsigned long flags) {
    CGenericFile f;
    f.InitFile(path);
    if (f.InitFile(0, 0, true, flags, 0) || !f.begindirectaccess(0)) return 0;
    uint64_t sum = 0;
    for (uint64_t at = 0; at < f.size(); at += kChunk) {
        unsigned int n = 0;
        const void* p = f.GetOffsetAddress(at, kChunk, &n);
        if (!p) return 0;
        sum += sumPages(p, n);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_file FILE [ROUNDS]\n");
        return 2;
    }
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, wide, MAX_PATH);
    const wchar_t* path = wide;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    struct Variant {
        const char* name;
        std::function<uint64_t(const char**)> run;
        Result best;
    } variants[] = {
        {"plain_mapping", [path](const char** note) { return plainMapping(path, note); }, {}},
        {"plain_readfile", [path](const char**) { return plainReadFile(path); }, {}},
        {"mapped_read", [path](const char**) { return oursRead(path, 0); }, {}},
        {"mapped_addresses", [path](const char**) { return oursAddresses(path, 0); }, {}},
        {"simulated_read", [path](const char**) { return oursRead(path, KDR_GF_SIMULATED); }, {}},
        {"simulated_addresses", [path](const char**) { return oursAddresses(path, KDR_GF_SIMULATED); }, {}},
    };
    plainReadFile(path);  // warm the cache
    for (int r = 0; r < rounds; ++r) {
        for (Variant& v : variants) {
            const char* note = v.best.note;
            double t0 = now();
            uint64_t sum = v.run(&note);
            double ms = now() - t0;
            if (ms < v.best.ms) v.best.ms = ms;
            v.best.sum = sum;
            v.best.note = note;
        }
    }
    for (const Variant& v : variants)
        printf("name=%s ms=%.1f sum=%llu %s\n", v.name, v.best.ms, static_cast<unsigned long long>(v.best.sum),
               v.best.note);
    const uint64_t sum = variants[0].best.sum;
    for (const Variant& v : variants)
        if (v.best.sum != sum) {
            fprintf(stderr, "%s read other bytes than the plain mapping\n", v.name);
            return 1;
        }
    auto ratio = [&](int ours, int peer) {
        printf("ratio %-20s / %-15s = %.2f\n", variants[ours].name, variants[peer].name,
               variants[ours].best.ms / variants[peer].best.ms);
    };
    ratio(2, 0);
    ratio(3, 0);
    ratio(4, 1);
    ratio(5, 1);
    return 0;
}
