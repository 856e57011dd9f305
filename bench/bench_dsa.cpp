// Timings of the signed-file arithmetic and the file digests, measured inside the process:
//   bench_dsa verify SECONDS FIXTURE   DSA_Verify on built-in key 2 (1024/160) with the signature of
//                                      FIXTURE (a text file signed with that key); prints verifies/s
//   bench_dsa md5|sha256 ROUNDS FILE   mdaGenerateFromName / sha256GenerateFromName; prints the best
//                                      time in ms and the digest
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "kdrCmnBS.h"
#include "kdrCmnIS.h"

namespace {

// Seconds.
double now() { return benchNowMs() / 1000.0; }

int verify(double seconds, const wchar_t* fixture) {
    uint8_t sig[40];
    uint64_t offset = 0;
    if (!DSA_FileGetSig(fixture, sig, nullptr, KDR_DSA_SELECT_DSA, nullptr, &offset)) {
        fprintf(stderr, "no signature in the fixture\n");
        return 1;
    }
    FILE* f = _wfopen(fixture, L"rb");
    std::vector<uint8_t> kept;
    for (uint64_t i = 0; f && i < offset; ++i) {
        int c = fgetc(f);
        if (c >= 0x20 && c < 0x80) kept.push_back(static_cast<uint8_t>(c));
    }
    if (f) fclose(f);
    uint8_t digest[16];
    mdaGenerate(kept.data(), static_cast<uint32_t>(kept.size()), digest);
    if (!DSA_Verify(digest, 16, sig, 40, 2)) {
        fprintf(stderr, "the fixture's signature does not verify with key 2\n");
        return 1;
    }
    long count = 0;
    double start = now(), end;
    do {
        for (int i = 0; i < 50; ++i) count += DSA_Verify(digest, 16, sig, 40, 2) ? 1 : 0;
        end = now();
    } while (end - start < seconds);
    printf("verify/s %.1f\n", count / (end - start));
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
    if (command == "md5" || command == "sha256") return digest(command == "sha256", atoi(argv[2]), wide(argv[3]).c_str());
    fprintf(stderr, "usage: bench_dsa verify SECONDS FIXTURE | md5|sha256 ROUNDS FILE\n");
    return 2;
}
