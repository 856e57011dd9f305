// kdrtool gz c|d IN OUT [--format gzip|zlib|raw]: compresses IN into OUT through the compressed
// streams (gzip by default, with IN's name in the header), or reads IN back (a file that is not gzip is
// copied as it is). Both stream through the library's buffers: any size takes the same memory.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <windows.h>

#include <memory>

namespace {

// Read back in 1 MiB pieces as well: measured from 256 KiB to 4 MiB, 1 MiB was the fastest.
constexpr unsigned int kChunk = 1 << 20;

int fail(const std::wstring& what, long code = 0) {
    err(L"gz: " + what + (code ? L" (" + std::to_wstring(code) + L")" : L"") + L"\n");
    return 1;
}

// Leaves flags untouched when the name is unknown; the caller then stops with an error.
bool formatFlags(const std::wstring& name, uint32_t& flags) {
    if (name == L"gzip") flags = GGZ_FORMAT_GZIP;
    else if (name == L"zlib") flags = GGZ_FORMAT_ZLIB;
    else if (name == L"raw") flags = GGZ_FORMAT_RAW;
    else return false;
    return true;
}

// The header's name is the input's last path component in the narrow code page.
std::string headerName(const std::wstring& path) {
    // The colon counts as a separator too, so "C:a.txt" gives "a.txt". A path that ends in a
    // separator gives an empty name.
    size_t slash = path.find_last_of(L"\\/:");
    std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // With length -1 the count includes the terminator, which the last resize removes: "a.gz"
    // gives 5 and ends as 4 characters. If the conversion fails, the single zero is removed and
    // the name is empty.
    int n = WideCharToMultiByte(CP_ACP, 0, base.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(n > 0 ? n : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, base.c_str(), -1, narrow.data(), n, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

int compress(InputStream& in, const std::wstring& outPath, const std::string& name, uint32_t flags) {
    // The stream layer writes the file itself, from this thread: the output's own buffers stay unused.
    OutputStream out(outPath, 1, &in.file());
    if (!out.error().empty()) return fail(out.error());
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    int32_t code = 0;
    GgzStream* s = ggzopen(&out.file(), name.c_str(), flags, &code);
    if (!s) return fail(L"cannot start compressing", code);
    for (;;) {
        size_t n = 0;
        if (!in.fill(buffer.get(), kChunk, n)) {
            ggzclose(s);
            return fail(in.error());
        }
        if (n == 0) break;
        uint32_t used = 0;
        ggzwrite(s, buffer.get(), static_cast<uint32_t>(n), &used);
        if (used != n) {
            long e = ggzerr(s);
            ggzclose(s);
            return fail(L"cannot write the output", e);
        }
    }
    int32_t rc = ggzclose(s);
    if (rc != 0) return fail(L"cannot finish the output", rc);
    return out.close() ? 0 : fail(out.error());
}

int decompress(InputStream& in, const std::wstring& outPath, uint32_t flags) {
    OutputStream out(outPath, kChunk, &in.file());
    if (!out.error().empty()) return fail(out.error());
    int32_t code = 0;
    GgzStream* s = ggzopen(&in.file(), nullptr, flags, &code);
    if (!s) return fail(L"cannot start reading", code);
    int rc = 0;
    for (;;) {
        int32_t n = ggzread(s, out.buffer(), kChunk, nullptr);
        if (n < 0) {
            rc = fail(L"damaged compressed data", ggzerr(s));
            break;
        }
        if (n == 0) {
            // The input ran out inside the deflate data.
            if (ggzerr(s) == Z_BUF_ERROR) rc = fail(L"the compressed data ends early", Z_BUF_ERROR);
            break;
        }
        if (!out.put(static_cast<size_t>(n))) {
            rc = fail(out.error());
            break;
        }
    }
    ggzclose(s);
    if (rc == 0 && !out.close()) rc = fail(out.error());
    return rc;
}

}  // namespace

int cmdGz(const Args& args) {
    uint32_t flags = GGZ_FORMAT_GZIP;
    if (args.size() == 5 && args[3] == L"--format") {
        if (!formatFlags(args[4], flags)) return fail(L"unknown format " + args[4]);
    } else if (args.size() != 3) {
        return fail(L"usage: gz c|d IN OUT [--format gzip|zlib|raw]");
    }
    bool pack = args[0] == L"c";
    if (!pack && args[0] != L"d") return fail(L"usage: gz c|d IN OUT [--format gzip|zlib|raw]");
    InputStream in(args[1]);
    if (!in.error().empty()) return fail(in.error());
    return pack ? compress(in, args[2], headerName(args[1]), flags) : decompress(in, args[2], flags);
}
