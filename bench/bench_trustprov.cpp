// The system trust-provider path: the first call on a small image (which loads WinTrust and Crypt32)
// and its repeat, then the status and the details of a large image, best of RUNS (ms).
//   bench_trustprov.exe FILE SMALL RUNS
#include "bench/bench_clock.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "kdrbs/frame.h"
#include "kdrbs/trustprov.h"

namespace {

uint32_t status(const wchar_t* path) {
    uint32_t st = 0;
    return GetFileSignatureStatus(path, KDR_SIGN_CHECK_EMBEDDED, &st, nullptr, 0, KDR_SIGN_OPEN_FILE);
}

uint32_t details(const wchar_t* path) {
    wchar_t program[128], link[128], issuer[128], subject[128];
    KdrCalendarTime time;
    uint32_t st = 0;
    return GetFileSignatureDetails(path, KDR_SIGN_CHECK_EMBEDDED, &st, program, 128, link, 128, issuer, 128, subject,
                                   128, &time, KDR_SIGN_OPEN_FILE);
}

template <class F>
double bestMs(int runs, F f) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        double t0 = benchNowMs();
        f();
        best = std::min(best, benchNowMs() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fprintf(stderr, "usage: bench_trustprov FILE SMALL RUNS\n"), 2;
    wchar_t path[MAX_PATH], small[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) ||
        !MultiByteToWideChar(CP_ACP, 0, argv[2], -1, small, MAX_PATH))
        return 2;
    int runs = atoi(argv[3]);
    kdrcmnbsDllMain(1, nullptr, nullptr, nullptr);
    uint32_t rc = 0;
    double first = bestMs(1, [&] { rc = status(small); });
    double smallAgain = bestMs(runs, [&] { rc = status(small); });
    double again = bestMs(runs, [&] { rc = status(path); });
    uint32_t detailsRc = 0;
    double withDetails = bestMs(runs, [&] { detailsRc = details(path); });
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    printf("result 0x%08X\ndetails_result 0x%08X\nfirst_ms %.3f\nsmall_ms %.3f\nstatus_ms %.3f\ndetails_ms %.3f\n", rc,
           detailsRc, first, smallAgain, again, withDetails);
    return 0;
}
