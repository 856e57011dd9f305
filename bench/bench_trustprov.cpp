// The system trust-provider path: the first call on a small image (which loads WinTrust and Crypt32)
// and its repeat; then on a large image the system's status and details beside the library's own
// verification (GetFileSignDetails, flag 0x01, under ROOT), best of RUNS (ms).
//   bench_trustprov.exe FILE SMALL ROOT_DER RUNS
#include "bench/bench_clock.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "kdrbs/authenticode.h"
#include "kdrbs/file.h"
#include "kdrbs/frame.h"
#include "kdrbs/trustprov.h"

namespace {

uint32_t status(const wchar_t* path) {
    uint32_t st = 0;
    return GetFileSignatureStatus(path, KDR_SIGN_EMBEDDED, &st, nullptr, 0, KDR_SIGN_OPEN_FILE);
}

uint32_t details(const wchar_t* path) {
    wchar_t program[128], link[128], issuer[128], subject[128];
    KdrCalendarTime time;
    uint32_t st = 0;
    return GetFileSignatureDetails(path, KDR_SIGN_EMBEDDED, &st, program, 128, link, 128, issuer, 128, subject, 128,
                                   &time, KDR_SIGN_OPEN_FILE);
}

std::vector<uint8_t> storeBlob(const wchar_t* rootDer) {
    std::vector<uint8_t> blob{0};
    if (FILE* f = _wfopen(rootDer, L"rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) blob.insert(blob.end(), buffer, buffer + n);
        fclose(f);
    }
    return blob;
}

bool wide(const char* text, wchar_t* out) { return MultiByteToWideChar(CP_ACP, 0, text, -1, out, MAX_PATH) != 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return fprintf(stderr, "usage: bench_trustprov FILE SMALL ROOT_DER RUNS\n"), 2;
    wchar_t path[MAX_PATH], small[MAX_PATH], root[MAX_PATH];
    if (!wide(argv[1], path) || !wide(argv[2], small) || !wide(argv[3], root)) return 2;
    int runs = atoi(argv[4]);
    kdrcmnbsDllMain(1, nullptr, nullptr, nullptr);
    uint32_t rc = 0, detailsRc = 0, ownRc = 0;
    double first = benchBestMs(1, [&] { rc = status(small); });
    double smallAgain = benchBestMs(runs, [&] { rc = status(small); });
    double again = benchBestMs(runs, [&] { rc = status(path); });
    double withDetails = benchBestMs(runs, [&] { detailsRc = details(path); });

    std::vector<uint8_t> blob = storeBlob(root);
    void* store = nullptr;
    InitStoredCertificates(&store, blob.data(), static_cast<uint32_t>(blob.size()));
    CGenericFile file;
    file.InitFile(path);
    double own = 1e300;
    if (file.InitFile(0, 0, true) == 0) {
        own = benchBestMs(runs, [&] {
            uint32_t st = 0;
            ownRc = GetFileSignDetails(store, &file, KDR_SIGN_EMBEDDED, &st, nullptr, 0, nullptr, 0, nullptr, 0,
                                       nullptr, 0, nullptr, nullptr, nullptr);
        });
    }
    FreeCertificatesAndCache(store);
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    printf("result 0x%08X\ndetails_result 0x%08X\nown_result %u\nfirst_ms %.3f\nsmall_ms %.3f\nstatus_ms %.3f\n"
           "details_ms %.3f\nown_ms %.3f\n",
           rc, detailsRc, ownRc, first, smallAgain, again, withDetails, own);
    return 0;
}
