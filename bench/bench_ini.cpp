// INI lookups: 10,000 random keys of a 1 MiB INI file read through the own reader (iniExtractFromFile:
// open, map, search, convert, close for each lookup) and through the system's GetPrivateProfileStringW
// (which keeps the parsed file cached between calls), in one run on the same lookups.
//   bench_ini FOLDER [LOOKUPS]
// Prints both times, the ratio system / ours, and where the time of one lookup goes; fails when a value
// differs.
#include "bench/bench_clock.h"
#include "kdrCmnBS.h"
#include "kdrCmnOS.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

double nowMs() { return benchNowMs(); }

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

// Average microseconds of one run of step over count runs.
template <class Step>
double perRunUs(int count, Step step) {
    double t0 = nowMs();
    for (int i = 0; i < count; ++i) step(i);
    return (nowMs() - t0) * 1000 / count;
}

// The file opened the way dep_fsOpenFile opens it for reading, by the system call alone.
HANDLE rawOpen(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Where the time of one iniExtractFromFile goes: each of its steps alone, through kdrCmnOS and through
// the system calls underneath, the search on a view just made (its pages not yet touched) and on a
// warm copy, and a whole-file read for comparison with the mapping. systemUs: the system's lookup.
void profileSteps(const std::wstring& path, const std::vector<std::pair<std::wstring, std::wstring>>& queries,
                  double systemUs) {
    const int n = 1000;
    wchar_t out[256];
    auto search = [&](const void* view, uint32_t size, int i) {
        uint32_t length = 256;
        const auto& q = queries[size_t(i) % queries.size()];
        iniExtractFromMap(view, size, q.first.c_str(), q.second.c_str(), L"", out, &length, 0);
    };
    double osOpen = perRunUs(n, [&](int) {
        void* f = nullptr;
        if (dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_READ_ALT, &f, 0) == 0) dep_fsCloseFile(f);
    });
    double sysOpen = perRunUs(n, [&](int) {
        HANDLE h = rawOpen(path);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    });
    void* file = nullptr;
    if (dep_fsOpenFile(path.c_str(), KDR_OPEN_MODE_READ_ALT, &file, 0)) return;
    HANDLE h = dep_fsGetAPIHandle(file, 0);
    BY_HANDLE_FILE_INFORMATION info;
    double sysInfo = perRunUs(n, [&](int) { GetFileInformationByHandle(h, &info); });
    FILE_BASIC_INFO basic;
    double sysBasic = perRunUs(n, [&](int) { GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic); });
    const uint32_t size = static_cast<uint32_t>(dep_fsGetFileSizeHandle(file));
    double osSize = perRunUs(n, [&](int) { dep_fsGetFileSizeHandle(file); });
    double osMap = perRunUs(n, [&](int) {
        void* view = nullptr;
        if (dep_fsMapFile(file, KDR_MAP_READ | KDR_MAP_WHOLE_FILE, &view, 0, 0, 0) == 0) dep_fsCloseMap(view, 0);
    });
    double sysMap = perRunUs(n, [&](int) {
        HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!m) return;
        if (const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) UnmapViewOfFile(view);
        CloseHandle(m);
    });
    double mapAndSearch = perRunUs(n, [&](int i) {
        void* view = nullptr;
        if (dep_fsMapFile(file, KDR_MAP_READ | KDR_MAP_WHOLE_FILE, &view, 0, 0, 0)) return;
        search(view, size, i);
        dep_fsCloseMap(view, 0);
    });
    std::vector<char> buffer(size);
    double osRead = perRunUs(n, [&](int) { dep_fsSeekReadFile(file, 0, buffer.data(), size, nullptr); });
    double warmSearch = perRunUs(n, [&](int i) { search(buffer.data(), size, i); });
    dep_fsCloseFile(file);
    printf("ini steps of one lookup, us per call (%d calls each):\n"
           "  open+close     dep_fsOpenFile %7.1f   CreateFileW %7.1f   GetFileInformationByHandle %7.1f "
           "(FileBasicInfo %.1f)\n"
           "  size           dep_fsGetFileSizeHandle %7.1f\n"
           "  map+unmap      dep_fsMapFile  %7.1f   CreateFileMappingW+MapViewOfFile %7.1f\n"
           "  search         on a fresh view %7.1f   on warm memory %7.1f\n"
           "  (instead of the map: a read of the whole file %7.1f)\n"
           "  any lookup that opens the file costs at least CreateFileW: at best %.2f times the system\n",
           n, osOpen, sysOpen, sysInfo, sysBasic, osSize, osMap, sysMap, mapAndSearch - osMap, warmSearch, osRead,
           systemUs / sysOpen);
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
    HANDLE file = rawOpen(path);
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
    profileSteps(path, queries, (t2 - t1) * 1000 / lookups);
    DeleteFileW(path.c_str());
    return 0;
}
