// Times, inside one Wine process, the container digest of a file against plain SHA-1 passes over the
// same bytes, and stream hashing in 64 KiB pieces against one call. Best of the given rounds.
//   bench_containers FILE [ROUNDS]
// Prints: container_ms=... container_64m_ms=... plain_windows_ms=... plain_mapped_ms=... stream64k_ms=...
//         stream_one_ms=... plain_memory_ms=... digest=...
// container_ms: hashContent (SHA-1) through CGenericFile's mapped windows, as the signature check does
// (container_64m_ms: the same with 64 MiB windows, which shows what the window moves cost);
// plain_windows_ms: SHA-1 of the whole file through the same windows, without a container;
// plain_mapped_ms: SHA-1 of the whole file in one pass over one view of the whole file;
// stream64k_ms / stream_one_ms: StreamHashAdd over the bytes in memory, in 64 KiB pieces / in one call;
// plain_memory_ms: SHA-1 of the same bytes in memory, in one call.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_text.h"
#include "containers/container_classes.h"
#include "kdrCmnBS.h"
#include "kdrCmnIS.h"

namespace {

// limit: the window size, 0 for the library's default.
std::string containerDigest(const std::wstring& path, unsigned long long limit = 0) {
    CGenericFile file(path, 0, 0, true);
    if (limit && file.ChangeSmallFileLimit(limit)) return "";
    uint32_t kind;
    std::vector<uint8_t> digest;
    if (file.error() || !kdr::containers::computeContainerDigest(&file, kdr::auth::createDigest(0), &kind, &digest))
        return "";
    return benchHex(digest.data(), static_cast<uint32_t>(digest.size()));
}

// The SHA-1 of the whole file through CGenericFile's windows at the default limit, without a container.
std::string plainWindows(const std::wstring& path) {
    CGenericFile file(path, 0, 0, true);
    if (file.error() || !file.begindirectaccess(0)) return "";
    KdrSha1Context ctx;
    uint8_t d[20];
    sha1Init(&ctx);
    for (unsigned long long at = 0; at < file.size();) {
        if (!file.seekin(static_cast<long long>(at))) return "";
        const uint32_t n = static_cast<uint32_t>(file.GetMapEndOff() - at);
        sha1Update(&ctx, file.GetRawAddress() + (at - file.GetMapOff()), n);
        at += n;
    }
    sha1Final(&ctx, d);
    return benchHex(d, 20);
}

// The SHA-1 of the whole file from one view of it.
std::string plainMapped(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = m ? MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0) : nullptr;
    std::string result;
    if (view) {
        KdrSha1Context ctx;
        uint8_t d[20];
        sha1Init(&ctx);
        sha1Update(&ctx, view, static_cast<uint32_t>(size.QuadPart));
        sha1Final(&ctx, d);
        result = benchHex(d, 20);
        UnmapViewOfFile(view);
    }
    if (m) CloseHandle(m);
    CloseHandle(h);
    return result;
}

std::string plainMemory(const std::vector<uint8_t>& bytes) {
    KdrSha1Context ctx;
    uint8_t d[20];
    sha1Init(&ctx);
    sha1Update(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
    sha1Final(&ctx, d);
    return benchHex(d, 20);
}

std::string streamed(const std::vector<uint8_t>& bytes, size_t piece) {
    StreamHashState* h = StreamHashInit();
    for (size_t at = 0; at < bytes.size(); at += piece)
        StreamHashAdd(h, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at < piece ? bytes.size() - at : piece));
    uint8_t* d = nullptr;
    uint32_t n = 0;
    std::string result = StreamHashGet(h, &d, &n) ? benchHex(d, n) : "";
    StreamHashClose(h, d);
    return result;
}

// The best time of f in ms, kept over the rounds; the sides take turns within each round, so that
// a busy machine slows them alike.
struct Best {
    double ms = 1e30;
    std::string result;
    template <typename F>
    void time(F f) {
        double t0 = benchNowMs();
        result = f();
        double t = benchNowMs() - t0;
        ms = t < ms ? t : ms;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_containers FILE [ROUNDS]\n");
        return 2;
    }
    const std::wstring path = benchWide(argv[1]);
    const int rounds = argc > 2 ? atoi(argv[2]) : 3;
    std::vector<uint8_t> bytes;
    {
        CGenericFile file(path, 0, 0, true);
        bytes.resize(static_cast<size_t>(file.size()));
        unsigned int n = static_cast<unsigned int>(bytes.size());
        if (file.error() || !file.readin(bytes.data(), n)) {
            fprintf(stderr, "bench_containers: cannot read the file\n");
            return 1;
        }
    }
    Best container, wide, windows, plain, pieces, one, warm;
    for (int r = 0; r < rounds; ++r) {
        container.time([&] { return containerDigest(path); });
        wide.time([&] { return containerDigest(path, 64ull << 20); });
        windows.time([&] { return plainWindows(path); });
        plain.time([&] { return plainMapped(path); });
        // The bytes are read once before the two, and which of them comes first changes each round:
        // otherwise the first pays for what the mapped pass leaves behind.
        warm.time([&] { return plainMemory(bytes); });
        if (r % 2) {
            one.time([&] { return streamed(bytes, bytes.size()); });
            pieces.time([&] { return streamed(bytes, 64 * 1024); });
        } else {
            pieces.time([&] { return streamed(bytes, 64 * 1024); });
            one.time([&] { return streamed(bytes, bytes.size()); });
        }
    }
    if (container.result.empty() || wide.result != container.result || windows.result != plain.result || plain.result.empty() || pieces.result != one.result ||
        pieces.result != container.result) {
        fprintf(stderr, "bench_containers: the digests disagree: %s %s %s\n", container.result.c_str(),
                pieces.result.c_str(), one.result.c_str());
        return 1;
    }
    printf("container_ms=%.1f container_64m_ms=%.1f plain_windows_ms=%.1f plain_mapped_ms=%.1f stream64k_ms=%.1f stream_one_ms=%.1f plain_memory_ms=%.1f digest=%s\n",
           container.ms, wide.ms, windows.ms, plain.ms, pieces.ms, one.ms, warm.ms, container.result.c_str());
    return 0;
}
