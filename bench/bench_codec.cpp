// Times the codec operations on a file, from reading the input to writing the output, streaming through
// buffers as a tool would:
//   bench_codec b64enc|b64dec|gzc|gzd|zc IN OUT   (gzd and zc discard their output;
//   zc is the engine alone in memory)
// Prints "<operation> <milliseconds>", the best of KDR_BENCH_RUNS runs (default 3).
#include "kdrCmnBS.h"
#include "kdrCmnIS.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Milliseconds from the performance counter. The frequency is queried once, on the first call, and
// kept. The value has no meaning by itself; callers subtract two of them.
double now() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(freq.QuadPart);
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    // A copy would close the same handle a second time in its destructor.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The Handle is built directly in the caller's variable (C++17 elision), which is why returning
// one works although copying is deleted. A failed open shows up through ok().
Handle openIn(const char* path) {
    return Handle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}
// CREATE_ALWAYS empties an existing file, so each round writes its output from the start.
Handle openOut(const char* path) { return Handle(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)); }

// Reads up to `length` bytes (less only at the end of the file).
bool readSome(HANDLE h, char* data, DWORD length, DWORD& got) {
    got = 0;
    // ReadFile may deliver less than was asked before the end of the file. Without this loop a
    // short chunk in the middle would break the whole-group rule, and b64enc would put padding
    // inside the text.
    while (got < length) {
        DWORD n = 0;
        if (!ReadFile(h, data + got, length - got, &n, nullptr)) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

bool writeAll(HANDLE h, const void* data, DWORD length) {
    DWORD put = 0;
    return length == 0 || (WriteFile(h, data, length, &put, nullptr) && put == length);
}

// Whole groups per chunk, so the chunks' texts join into the text of the whole file.
constexpr DWORD kBinChunk = 3 << 15;
// 3 << 15 is 98304 bytes, or 32768 groups of 3; they encode to 32768 groups of 4, which is 131072
// characters. Change both constants together.
constexpr DWORD kTextChunk = 4 << 15;

bool b64enc(const char* inPath, const char* outPath) {
    Handle in = openIn(inPath), out = openOut(outPath);
    if (!in.ok() || !out.ok()) return false;
    std::vector<char> data(kBinChunk), text(kTextChunk + 1);
    for (;;) {
        DWORD got;
        if (!readSome(in.get(), data.data(), kBinChunk, got)) return false;
        if (got == 0) return true;
        // Goes in as the room in the buffer and comes back as the length produced, which writeAll
        // then uses, so it has to be set again for each chunk. A nonzero result from the codec
        // means failure.
        uint32_t cap = static_cast<uint32_t>(text.size());
        if (base64Encode(data.data(), got, text.data(), &cap) || !writeAll(out.get(), text.data(), cap)) return false;
    }
}

bool b64dec(const char* inPath, const char* outPath) {
    Handle in = openIn(inPath), out = openOut(outPath);
    if (!in.ok() || !out.ok()) return false;
    // The buffers swap roles here: 131072 characters decode to at most 98304 bytes. Cutting at
    // multiples of 4 keeps groups whole as long as the text has no line breaks.
    std::vector<char> text(kTextChunk), data(kBinChunk);
    for (;;) {
        DWORD got;
        if (!readSome(in.get(), text.data(), kTextChunk, got)) return false;
        if (got == 0) return true;
        uint32_t cap = static_cast<uint32_t>(data.size());
        if (base64Decode(text.data(), data.data(), &cap, got) || !writeAll(out.get(), data.data(), cap)) return false;
    }
}

constexpr unsigned int kGzChunk = 1 << 16;

// Compresses IN into a new gzip file through CGenericFile, as a caller of the streams would.
bool gzc(const char* inPath, const char* outPath) {
    // Widens each char separately without a code page conversion, so this expects ASCII paths.
    std::wstring inName(inPath, inPath + strlen(inPath)), outName(outPath, outPath + strlen(outPath));
    CGenericFile in(inName, 0, 0, true), out(outName, 1, 1, false);
    if (in.error() || out.error()) return false;
    GgzStream* s = ggzopen(&out, "bench", GGZ_FORMAT_GZIP, nullptr);
    if (!s) return false;
    std::vector<char> data(kGzChunk);
    for (;;) {
        // In: the bytes wanted; out: the bytes read. Zero ends the loop.
        unsigned int n = kGzChunk;
        in.read(data.data(), n);
        if (n == 0) break;
        if (ggzwrite(s, data.data(), n, nullptr) != int32_t(n)) {
            ggzclose(s);
            return false;
        }
    }
    // The result of closing counts as part of the operation, and it happens while `out` still
    // exists, since the stream writes to it.
    return ggzclose(s) == 0;
}

// The engine alone on the same data, in memory: what the stream layer adds is the difference to gzc.
bool zc(const char* inPath, const char*) {
    std::wstring inName(inPath, inPath + strlen(inPath));
    CGenericFile in(inName, 0, 0, true);
    if (in.error()) return false;
    // Allocating and loading the data happen inside the timed run, so the printed time includes
    // them.
    std::vector<unsigned char> data(static_cast<size_t>(in.size())), out(GGZ_BUFFER_SIZE);
    unsigned int n = static_cast<unsigned int>(data.size());
    if (!in.read(data.data(), n)) return false;
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window, without header or trailer;
    // level -1 is zlib's default.
    if (kdr_z::deflateInit2_(&z, -1, 8, -15, 8, 0, nullptr, sizeof z) != Z_OK) return false;
    z.next_in = data.data();
    z.avail_in = n;
    int rc;
    // All input is supplied up front, so Z_FINISH is repeated with the same output buffer,
    // overwriting earlier output, until Z_STREAM_END or a real error.
    do {
        z.next_out = out.data();
        z.avail_out = GGZ_BUFFER_SIZE;
        rc = kdr_z::deflate(&z, Z_FINISH);
    } while (rc == Z_OK || rc == Z_BUF_ERROR);
    kdr_z::deflateEnd(&z);
    return rc == Z_STREAM_END;
}

bool gzd(const char* inPath, const char*) {
    std::wstring inName(inPath, inPath + strlen(inPath));
    CGenericFile in(inName, 0, 0, true);
    if (in.error()) return false;
    GgzStream* s = ggzopen(&in, nullptr, GGZ_FORMAT_GZIP, nullptr);
    if (!s) return false;
    std::vector<char> data(kGzChunk);
    int32_t n;
    while ((n = ggzread(s, data.data(), kGzChunk, nullptr)) > 0) {
    }
    // A zero read alone does not prove success; the stream must also report its end. The state is
    // queried before ggzclose, while s is still valid.
    bool ok = n == 0 && ggzerr(s) == GGZ_STREAM_END;
    ggzclose(s);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: bench_codec b64enc|b64dec|gzc|gzd|zc IN OUT\n");
        return 2;
    }
    std::string op = argv[1];
    bool (*run)(const char*, const char*) = op == "b64enc"   ? b64enc
                                            : op == "b64dec" ? b64dec
                                            : op == "gzc"    ? gzc
                                            : op == "gzd"    ? gzd
                                            : op == "zc"     ? zc
                                                             : nullptr;
    if (!run) return 2;
    // The library's entry point is called by hand: 1 is DLL_PROCESS_ATTACH, and the 0 at the end
    // is DLL_PROCESS_DETACH.
    kdrcmnbsDllMain(1, nullptr, nullptr, nullptr);
    const char* runsText = getenv("KDR_BENCH_RUNS");
    // Unset, non-numeric, zero or negative values all give 3 runs.
    int runs = runsText && atoi(runsText) > 0 ? atoi(runsText) : 3;
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = now();
        if (!run(argv[2], argv[3])) {
            fprintf(stderr, "bench_codec: %s failed\n", argv[1]);
            return 1;
        }
        // Files are opened and closed inside run, so both are part of the time.
        double t = now() - t0;
        if (t < best) best = t;
    }
    printf("%s %.1f\n", argv[1], best);
    kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
    return 0;
}
