// INI lookups: 10,000 random keys of a 1 MiB INI file read through the own reader (iniExtractFromFile:
// open, map, search, convert, close for each lookup) and through the system's GetPrivateProfileStringW
// (which keeps the parsed file cached between calls), in one run on the same lookups.
//   bench_ini FOLDER [LOOKUPS]
// Prints both times, the ratio system / ours, and fails when a value differs.
#include "kdrCmnBS.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

double nowMs() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(freq.QuadPart);
}

constexpr int kSections = 64;

std::wstring sectionName(int s) { return L"Section" + std::to_wstring(s); }
std::wstring keyName(int k) { return L"Setting" + std::to_wstring(k); }

// 64 sections of equal size, together 1 MiB; returns the keys per section.
int writeIni(const std::wstring& path) {
    std::string text;
    int keys = 0;
    while (true) {
        ++keys;
        text.clear();
        for (int s = 0; s < kSections; ++s) {
            text += "[Section" + std::to_string(s) + "]\r\n";
            for (int k = 0; k < keys; ++k)
                text += "Setting" + std::to_string(k) + "=value " + std::to_string(s * 100000 + k) + " of the bench\r\n";
            text += "\r\n";
        }
        if (text.size() >= (1u << 20)) break;
    }
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return 0;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_ini FOLDER [LOOKUPS]\n");
        return 2;
    }
    const int lookups = argc > 2 ? atoi(argv[2]) : 10000;
    wchar_t folder[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, folder, MAX_PATH)) return 2;
    const std::wstring path = std::wstring(folder) + L"\\bench.ini";
    const int keys = writeIni(path);
    if (!keys) return 1;

    std::vector<std::pair<std::wstring, std::wstring>> queries;
    srand(12345);
    for (int i = 0; i < lookups; ++i) queries.emplace_back(sectionName(rand() % kSections), keyName(rand() % keys));

    std::vector<std::wstring> ours(queries.size()), system(queries.size());
    wchar_t out[256];
    // The system parses the file once and then serves it from its cache; let it do that first.
    GetPrivateProfileStringW(L"Section0", L"Setting0", L"", out, 256, path.c_str());
    double t0 = nowMs();
    for (size_t i = 0; i < queries.size(); ++i) {
        uint32_t length = 256;
        if (iniExtractFromFile(path.c_str(), queries[i].first.c_str(), queries[i].second.c_str(), L"", out, &length, 0))
            out[0] = 0;
        ours[i] = out;
    }
    double t1 = nowMs();
    for (size_t i = 0; i < queries.size(); ++i) {
        GetPrivateProfileStringW(queries[i].first.c_str(), queries[i].second.c_str(), L"", out, 256, path.c_str());
        system[i] = out;
    }
    double t2 = nowMs();
    // The reader alone: the same lookups on one view of the file, without the open and map of each call.
    std::vector<std::wstring> mapped(queries.size());
    double t3 = t2, t4 = t2;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE section = file != INVALID_HANDLE_VALUE ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    const void* view = section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view) {
        uint32_t size = GetFileSize(file, nullptr);
        t3 = nowMs();
        for (size_t i = 0; i < queries.size(); ++i) {
            uint32_t length = 256;
            if (iniExtractFromMap(view, size, queries[i].first.c_str(), queries[i].second.c_str(), L"", out, &length, 0))
                out[0] = 0;
            mapped[i] = out;
        }
        t4 = nowMs();
        UnmapViewOfFile(view);
    }
    if (section) CloseHandle(section);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    for (size_t i = 0; i < queries.size(); ++i) {
        if (ours[i] != system[i] || ours[i].empty() || (view && mapped[i] != ours[i])) {
            fprintf(stderr, "value differs for %ls/%ls: '%ls' against '%ls'\n", queries[i].first.c_str(),
                    queries[i].second.c_str(), ours[i].c_str(), system[i].c_str());
            return 1;
        }
    }
    printf("ini lookups %d in a %d-section file of 1 MiB: ours %.1f ms (%.1f us each), system %.1f ms (%.1f us each), "
           "speed-up %.2f (goal >= 5)\n",
           lookups, kSections, t1 - t0, (t1 - t0) * 1000 / lookups, t2 - t1, (t2 - t1) * 1000 / lookups,
           (t2 - t1) / (t1 - t0));
    if (view)
        printf("ini lookups %d on one mapped view (the reader alone): ours %.1f ms (%.1f us each), speed-up against the "
               "system %.2f\n",
               lookups, t4 - t3, (t4 - t3) * 1000 / lookups, (t2 - t1) / (t4 - t3));
    DeleteFileW(path.c_str());
    return 0;
}
