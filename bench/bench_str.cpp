// The string utilities beside their peers, in one process:
//  - strMatchesWildcards against shlwapi's PathMatchSpecW on the same 10,000 names and patterns
//    (both compare without regard to case);
//  - strFindMemoryBuffer against a plain memchr + memcmp search on a 64 MiB block, for a needle that
//    sits at its end.
// Each figure is the best of the given rounds. Prints one line per comparison with the ratio
// peer time / our time for the matcher (goal >= 2) and our time / peer time for the search
// (goal <= 1.2).
//   bench_str [ROUNDS]
#include "kdrCmnBS.h"

#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The best time of the given rounds, in milliseconds.
template <typename Work>
double best(int rounds, Work work) {
    using Clock = std::chrono::steady_clock;
    double b = 1e300;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point t0 = Clock::now();
        work();
        b = std::min(b, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return b;
}

// File names as a scanner meets them: mixed case, several extensions, digits.
std::vector<std::wstring> makeNames(size_t count) {
    static const wchar_t* const stems[] = {L"report", L"IMG_", L"Setup", L"readme", L"data", L"kernel32",
                                           L"Invoice", L"backup", L"photo", L"log"};
    static const wchar_t* const exts[] = {L".txt", L".JPG", L".exe", L".dll", L".log", L".tmp", L".Doc", L".zip"};
    std::mt19937 rng(7);
    std::vector<std::wstring> names;
    for (size_t i = 0; i < count; ++i) {
        std::wstring n = stems[rng() % 10];
        if (rng() % 2) n += std::to_wstring(rng() % 100000);
        if (rng() % 3 == 0) n += L"_final";
        n += exts[rng() % 8];
        names.push_back(n);
    }
    return names;
}

// Patterns both matchers read alike (no ';', no blank, no '?' right after '*').
const wchar_t* const kPatterns[] = {L"*.txt",   L"img_????.jpg", L"*report*2*", L"setup*.exe", L"*.d??",
                                    L"*a*b*c*", L"log*.log",     L"*_final.*",  L"kernel32.dll", L"*9*.tmp"};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;

    const std::vector<std::wstring> names = makeNames(10000);
    size_t oursHits = 0, peerHits = 0, disagreements = 0;
    for (const wchar_t* p : kPatterns)
        for (const std::wstring& n : names) {
            bool a = strMatchesWildcards(p, n.c_str(), 0);
            bool b = PathMatchSpecW(n.c_str(), p) != FALSE;
            oursHits += a;
            peerHits += b;
            disagreements += a != b;
        }
    volatile size_t sink = 0;
    double oursMatch = best(rounds, [&] {
        for (const wchar_t* p : kPatterns)
            for (const std::wstring& n : names) sink = sink + strMatchesWildcards(p, n.c_str(), 0);
    });
    double peerMatch = best(rounds, [&] {
        for (const wchar_t* p : kPatterns)
            for (const std::wstring& n : names) sink = sink + (PathMatchSpecW(n.c_str(), p) != FALSE);
    });
    printf("wildcards      ours %8.1f ms  peer %8.1f ms  speed-up %.2f (goal >= 2)  matches %zu/%zu, %zu differ\n",
           oursMatch, peerMatch, peerMatch / oursMatch, oursHits, peerHits, disagreements);

    const size_t size = size_t(64) << 20;
    std::vector<unsigned char> block(size);
    std::mt19937 rng(11);
    for (size_t i = 0; i < size; i += 4) {
        uint32_t v = rng();
        memcpy(&block[i], &v, 4);
    }
    unsigned char needle[16];
    memcpy(needle, &block[size - 40], sizeof needle);
    const unsigned char* oursAt = nullptr;
    const unsigned char* peerAt = nullptr;
    double oursFind = best(rounds, [&] {
        oursAt = strFindMemoryBuffer(block.data(), static_cast<uint32_t>(size), needle, sizeof needle);
    });
    double peerFind = best(rounds, [&] {
        const unsigned char* p = block.data();
        const unsigned char* last = block.data() + size - sizeof needle;
        peerAt = nullptr;
        while (p <= last) {
            p = static_cast<const unsigned char*>(memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
            if (!p) break;
            if (memcmp(p + 1, needle + 1, sizeof needle - 1) == 0) {
                peerAt = p;
                break;
            }
            ++p;
        }
    });
    printf("memory search  ours %8.1f ms  peer %8.1f ms  ratio %.2f (goal <= 1.2)  same result %s\n", oursFind,
           peerFind, oursFind / peerFind, oursAt == peerAt && oursAt ? "yes" : "NO");
    return disagreements == 0 && oursAt == peerAt ? 0 : 1;
}
