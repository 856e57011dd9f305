// GetFileSignDetails: a large signed image, catalog lookups in a large index, and one store shared by
// eight threads.
//   bench_sigdetails.exe pe FILE ROOT_DER            flag 0x01 on FILE, and a plain SHA-1 of it (ms, best of 3)
//   bench_sigdetails.exe modern FILE ROOT_DER        GetFileSignDetailsEx with the modern rules (flags 0x41) on
//                                                    FILE, and a plain SHA-256 of it (ms, best of 3)
//   bench_sigdetails.exe catalog FOLDER FLAT ROOT_DER index of FOLDER's {*}\*.cat: build time, and a lookup
//                                                    of FLAT beyond hashing it (us)
//   bench_sigdetails.exe threads SECONDS ROOT_DER... FILE...  files per second on 1 and on 8 threads
//   bench_sigdetails.exe platform SECONDS ROOT_DER... FILE...  on 1 and 8 threads: SHA-1 of the files'
//                                                    bytes, their opening and mapping by name, and the
//                                                    check of the files opened by name
//   bench_sigdetails.exe repeat|repeatpath N ROOT_DER... FILE...  N checks of each FILE, from memory or
//                                                    opened by name each time; under WINEDEBUG=+heap or
//                                                    +server the trace's growth per check counts them
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authenticode/catalog.h"
#include "authenticode/cert_store.h"
#include "authenticode/signature_details.h"
#include "containers/signed_container.h"
#include "kdrbs/authenticode.h"
#include "kdrbs/file.h"

using namespace kdr::auth;

namespace {

std::vector<uint8_t> readAll(const wchar_t* path) {
    std::vector<uint8_t> out;
    if (FILE* f = _wfopen(path, L"rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
        fclose(f);
    }
    return out;
}

struct Store {
    std::vector<uint8_t> blob;
    CertStore* store = nullptr;
    explicit Store(const std::vector<std::wstring>& roots) {
        for (const auto& r : roots) {
            std::vector<uint8_t> der = readAll(r.c_str());
            blob.push_back(0);
            blob.insert(blob.end(), der.begin(), der.end());
        }
        createCertStore(&store, blob.data(), static_cast<uint32_t>(blob.size()));
    }
    ~Store() { delete store; }
};

uint32_t details(void* store, CGenericFile* file, uint32_t flags, uint8_t* digest = nullptr, uint32_t* size = nullptr) {
    wchar_t subject[128], issuer[128];
    uint32_t status = 0;
    return GetFileSignDetails(store, file, flags, &status, nullptr, 0, nullptr, 0, issuer, 128, subject, 128, nullptr,
                              digest, size);
}

// One verification of FILE against a plain digest of the same kind over the same mapped windows.
int benchPe(const wchar_t* path, const wchar_t* root, bool modern) {
    Store s({root});
    CGenericFile file;
    file.InitFile(path);
    if (file.InitFile(0, 0, true) != 0) return fprintf(stderr, "cannot open\n"), 1;
    uint32_t rc = 0, reason = 0;
    double verify = benchBestMs(3, [&] {
        if (!modern) {
            rc = details(s.store, &file, KDR_SIGN_EMBEDDED);
            return;
        }
        wchar_t subject[128], issuer[128];
        uint32_t status = 0;
        rc = GetFileSignDetailsEx(s.store, &file, KDR_SIGN_MODERN | KDR_SIGN_EMBEDDED, &status, nullptr, 0, nullptr, 0,
                                  issuer, 128, subject, 128, nullptr, nullptr, nullptr, &reason);
    });
    if (rc != 0) return fprintf(stderr, "not valid: %u (reason %u)\n", rc, reason), 1;
    double plain = benchBestMs(3, [&] {
        DigestPtr d = createDigest(modern ? DigestSha256 : DigestSha1);
        d->init();
        file.begindirectaccess(0);
        for (unsigned long long at = 0; at < file.size();) {
            file.seekin(static_cast<long long>(at));
            unsigned long long n = std::min<unsigned long long>(file.GetMapEndOff() - at, file.size() - at);
            d->update(file.GetRawAddress() + (at - file.GetMapOff()), static_cast<uint32_t>(n));
            at += n;
        }
        file.closedirectaccess();
        d->finish();
    });
    printf("verify_ms %.2f\n%s_ms %.2f\nsize %llu\n", verify, modern ? "sha256" : "sha1", plain, file.size());
    return 0;
}

// A flat file as the lookup sees it, with the digest already known: what remains is the lookup.
class KnownDigest final : public kdr::containers::SignedContainer {
public:
    int checkSignature() override { return verifyByCatalog(*this); }
    int hashContent() override { return 0; }
};

int benchCatalog(const wchar_t* folder, const wchar_t* flat, const wchar_t* root) {
    Store s({root});
    double t0 = benchNowMs();
    buildCatalogIndex(&s.store->catalogIndex, folder);
    double build = benchNowMs() - t0;
    s.store->catalogIndexBuilt = true;
    printf("build_ms %.2f\ncatalogs %u\nmembers %u\n", build, s.store->catalogIndex.recordCount,
           s.store->catalogIndex.entryCount);

    CGenericFile file;
    file.InitFile(flat);
    if (file.InitFile(0, 0, true) != 0) return fprintf(stderr, "cannot open\n"), 1;
    uint8_t sha1[20];
    uint32_t size = 20;
    if (details(s.store, &file, KDR_SIGN_CATALOG | KDR_SIGN_RETURN_SHA1, sha1, &size) != 0 || size != 20)
        return fprintf(stderr, "the flat file is not found\n"), 1;

    wchar_t program[256], issuer[256], subject[256];
    uint32_t status = 0;
    KnownDigest context;
    context.store = s.store;
    context.state = kdr::containers::ContextReady;
    context.flags = KDR_SIGN_CATALOG;
    context.status = &status;
    context.programName = program, context.programNameCapacity = 256;
    context.issuer = issuer, context.issuerCapacity = 256;
    context.subject = subject, context.subjectCapacity = 256;
    context.digest = new uint8_t[20];
    memcpy(context.digest, sha1, 20);
    context.digestLength = 20;
    context.digestKind = DigestSha1;
    const int n = 200000;
    int found = 0;
    double lookup = benchBestMs(3, [&] {
        for (int k = 0; k < n; ++k) found += context.checkSignature();
    });
    // The whole export with the caller's SHA-1 (flag 0x10): container choice and direct access too.
    const int m = 20000;
    double exported = benchBestMs(3, [&] {
        for (int k = 0; k < m; ++k) {
            uint32_t twenty = 20;
            found += details(s.store, &file, KDR_SIGN_CATALOG | KDR_SIGN_CALLER_SHA1, sha1, &twenty) == 0;
        }
    });
    if (found != 3 * (n + m)) return fprintf(stderr, "lookups failed\n"), 1;
    printf("lookup_us %.3f\nexport_lookup_us %.3f\n", lookup * 1000.0 / n, exported * 1000.0 / m);
    return 0;
}

// Files per second of `work(thread, k)` on `threads` threads for `seconds`.
template <class Work>
double rateOf(int threads, double seconds, Work work) {
    std::atomic<uint64_t> done{0}, bad{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            uint64_t mine = 0;
            for (size_t k = t; !stop.load(std::memory_order_relaxed); ++k, ++mine)
                if (!work(t, k)) ++bad;
            done += mine;
        });
    double t0 = benchNowMs();
    while (benchNowMs() - t0 < seconds * 1000.0) Sleep(10);
    stop = true;
    for (auto& t : pool) t.join();
    double elapsed = (benchNowMs() - t0) / 1000.0;
    if (bad) fprintf(stderr, "%llu runs failed\n", static_cast<unsigned long long>(bad.load()));
    return done.load() / elapsed;
}

int benchThreads(double seconds, const std::vector<std::wstring>& roots, const std::vector<std::wstring>& files) {
    Store s(roots);
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& f : files) bytes.push_back(readAll(f.c_str()));
    // ownStores: each thread its own store, to tell the store's locks from what else the threads share.
    std::vector<std::unique_ptr<Store>> own;
    for (int t = 0; t < 8; ++t) own.push_back(std::make_unique<Store>(roots));
    auto run = [&](int threads, bool ownStores) {
        return rateOf(threads, seconds, [&](int t, size_t k) {
            const auto& b = bytes[k % bytes.size()];
            CGenericFile file(b.data(), static_cast<unsigned int>(b.size()));
            return details(ownStores ? own[t]->store : s.store, &file, KDR_SIGN_EMBEDDED) == 0;
        });
    };
    // The platform's part: small blocks taken and given back, as the decoders do, on 1 and 8 threads.
    auto heapRate = [&](int threads) {
        std::atomic<uint64_t> done{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                uint64_t mine = 0;
                void* blocks[50];
                for (; !stop.load(std::memory_order_relaxed); ++mine) {
                    for (int k = 0; k < 50; ++k) blocks[k] = malloc(64 + 8 * k);
                    for (int k = 0; k < 50; ++k) free(blocks[k]);
                }
                done += mine;
            });
        double t0 = benchNowMs();
        while (benchNowMs() - t0 < 1000.0) Sleep(10);
        stop = true;
        for (auto& t : pool) t.join();
        return done.load() * 50 * 1000.0 / (benchNowMs() - t0);
    };
    double heapOne = heapRate(1), heapEight = heapRate(8);
    printf("heap_one %.0f\nheap_eight %.0f\n", heapOne, heapEight);
    run(1, false);  // warms the relation table and the certificate cache
    run(8, true);
    double one = run(1, false), eight = run(8, false), eightOwn = run(8, true);
    printf("one_fps %.0f\neight_fps %.0f\neight_own_fps %.0f\n", one, eight, eightOwn);
    return 0;
}

// What the platform gives 8 threads beside 1 for the parts of a check that are not ours: a SHA-1 of
// the file's bytes (the processor), the opening, mapping and closing of the file by name (the
// server; the opening alone too), and the same check with the file opened by name each time.
int benchPlatform(double seconds, const std::vector<std::wstring>& roots, const std::vector<std::wstring>& files) {
    Store s(roots);
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& f : files) bytes.push_back(readAll(f.c_str()));
    auto sha1 = [&](int, size_t k) {
        const auto& b = bytes[k % bytes.size()];
        DigestPtr d = createDigest(DigestSha1);
        return d && d->update(b.data(), static_cast<uint32_t>(b.size())) && d->finish();
    };
    auto open = [&](int, size_t k) {
        CGenericFile file(files[k % files.size()].c_str(), 0, 0, true);
        bool ok = file.error() == 0 && file.begindirectaccess(-1);
        file.closedirectaccess();
        return ok;
    };
    auto openOnly = [&](int, size_t k) {
        CGenericFile file(files[k % files.size()].c_str(), 0, 0, true);
        return file.error() == 0;
    };
    auto byName = [&](int, size_t k) {
        CGenericFile file(files[k % files.size()].c_str(), 0, 0, true);
        return details(s.store, &file, KDR_SIGN_EMBEDDED) == 0;
    };
    rateOf(1, 0.5, byName);
    const struct {
        const char* name;
        std::function<bool(int, size_t)> work;
    } parts[] = {{"sha1", sha1}, {"open_only", openOnly}, {"open", open}, {"by_name", byName}};
    for (const auto& p : parts) {
        double one = rateOf(1, seconds, p.work), eight = rateOf(8, seconds, p.work);
        printf("%s_one %.0f\n%s_eight %.0f\n", p.name, one, p.name, eight);
    }
    return 0;
}

// N verifications of each FILE, from memory or (path) opened by name each time: run under a trace to
// count what one verification asks of the heap and of the server.
int benchRepeat(int n, bool byPath, const std::vector<std::wstring>& roots, const std::vector<std::wstring>& files) {
    Store s(roots);
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& f : files) bytes.push_back(readAll(f.c_str()));
    int bad = 0;
    for (int k = 0; k < n; ++k)
        for (size_t f = 0; f < files.size(); ++f) {
            if (byPath) {
                CGenericFile file(files[f].c_str(), 0, 0, true);
                bad += details(s.store, &file, KDR_SIGN_EMBEDDED) != 0;
            } else {
                CGenericFile file(bytes[f].data(), static_cast<unsigned int>(bytes[f].size()));
                bad += details(s.store, &file, KDR_SIGN_EMBEDDED) != 0;
            }
        }
    printf("failed %d\n", bad);
    return 0;
}

// ROOT_DER... FILE... from the fourth argument on: the roots are the .der files.
void splitArguments(int argc, wchar_t** argv, std::vector<std::wstring>* roots, std::vector<std::wstring>* files) {
    for (int k = 3; k < argc; ++k) {
        std::wstring a = argv[k];
        (a.size() > 4 && a.compare(a.size() - 4, 4, L".der") == 0 ? roots : files)->push_back(a);
    }
}

}  // namespace

int main(int argc, char** narrow) {
    std::vector<std::wstring> args;
    for (int k = 0; k < argc; ++k) {
        wchar_t wide[1024];
        MultiByteToWideChar(CP_ACP, 0, narrow[k], -1, wide, 1024);
        args.push_back(wide);
    }
    std::vector<wchar_t*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    wchar_t** argv = pointers.data();
    if (argc >= 4 && !wcscmp(argv[1], L"pe")) return benchPe(argv[2], argv[3], false);
    if (argc >= 4 && !wcscmp(argv[1], L"modern")) return benchPe(argv[2], argv[3], true);
    if (argc >= 5 && !wcscmp(argv[1], L"catalog")) return benchCatalog(argv[2], argv[3], argv[4]);
    if (argc >= 5 && !wcscmp(argv[1], L"threads")) {
        std::vector<std::wstring> roots, files;
        splitArguments(argc, argv, &roots, &files);
        return benchThreads(_wtof(argv[2]), roots, files);
    }
    if (argc >= 5 && !wcscmp(argv[1], L"platform")) {
        std::vector<std::wstring> roots, files;
        splitArguments(argc, argv, &roots, &files);
        return benchPlatform(_wtof(argv[2]), roots, files);
    }
    if (argc >= 5 && (!wcscmp(argv[1], L"repeat") || !wcscmp(argv[1], L"repeatpath"))) {
        std::vector<std::wstring> roots, files;
        splitArguments(argc, argv, &roots, &files);
        return benchRepeat(_wtoi(argv[2]), !wcscmp(argv[1], L"repeatpath"), roots, files);
    }
    fprintf(stderr, "usage: bench_sigdetails pe|modern|catalog|threads ...\n");
    return 2;
}
