// kdrtool gz c|d IN OUT [--format gzip|zlib|raw]: compresses IN into OUT through the compressed
// streams (gzip by default, with IN's name in the header), or reads IN back (a file that is not gzip is
// copied as it is).
#include "commands.h"

#include "kdrCmnBS.h"

#include <windows.h>

#include <vector>

namespace {

constexpr unsigned int kChunk = 1 << 16;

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

// Copies the input through the stream in chunks of 64 KiB. Once the stream is open, each way out
// closes it.
int compress(CGenericFile& in, CGenericFile& out, const std::string& name, uint32_t flags) {
    int32_t code = 0;
    GgzStream* s = ggzopen(&out, name.c_str(), flags, &code);
    if (!s) return fail(L"cannot start compressing", code);
    std::vector<unsigned char> buffer(kChunk);
    for (;;) {
        unsigned int n = kChunk;
        // read sets n to the number of bytes it got. A false result alone is not an error, since
        // it may also mean the end; it counts as one when nothing was read and the position is
        // still before the end of the file.
        if (!in.read(buffer.data(), n) && n == 0 && in.tell() < in.size()) {
            ggzclose(s);
            return fail(L"cannot read the input", static_cast<long>(in.error()));
        }
        if (n == 0) break;
        uint32_t used = 0;
        ggzwrite(s, buffer.data(), n, &used);
        if (used != n) {
            // The error is fetched before ggzclose, because the stream cannot be asked afterwards.
            long e = ggzerr(s);
            ggzclose(s);
            return fail(L"cannot write the output", e);
        }
    }
    // Closing can still fail, so success is decided by its result and not by the last write.
    int32_t rc = ggzclose(s);
    return rc == 0 ? 0 : fail(L"cannot finish the output", rc);
}

// A negative count is an error and 0 is the end, which may also be a premature one, so the
// stream's error is checked there too. All failures leave the loop with rc set, and the single
// ggzclose follows.
int decompress(CGenericFile& in, CGenericFile& out, uint32_t flags) {
    int32_t code = 0;
    GgzStream* s = ggzopen(&in, nullptr, flags, &code);
    if (!s) return fail(L"cannot start reading", code);
    std::vector<unsigned char> buffer(kChunk);
    int rc = 0;
    for (;;) {
        int32_t n = ggzread(s, buffer.data(), kChunk, nullptr);
        if (n < 0) {
            rc = fail(L"damaged compressed data", ggzerr(s));
            break;
        }
        if (n == 0) {
            // The input ran out inside the deflate data.
            if (ggzerr(s) == Z_BUF_ERROR) rc = fail(L"the compressed data ends early", Z_BUF_ERROR);
            break;
        }
        unsigned int put = static_cast<unsigned int>(n);
        if (!out.writein(buffer.data(), put)) {
            rc = fail(L"cannot write the output", static_cast<long>(out.error()));
            break;
        }
    }
    ggzclose(s);
    return rc;
}

}  // namespace

int cmdGz(const Args& args) {
    uint32_t flags = GGZ_FORMAT_GZIP;
    // Three or five arguments are accepted; four, such as --format without a name, get the usage
    // text.
    if (args.size() == 5 && args[3] == L"--format") {
        if (!formatFlags(args[4], flags)) return fail(L"unknown format " + args[4]);
    } else if (args.size() != 3) {
        return fail(L"usage: gz c|d IN OUT [--format gzip|zlib|raw]");
    }
    bool pack = args[0] == L"c";
    if (!pack && args[0] != L"d") return fail(L"usage: gz c|d IN OUT [--format gzip|zlib|raw]");
    // The input is opened first, so a wrong input name returns before the output file is created.
    CGenericFile in(args[1], 0, 0, true);
    if (in.error()) return fail(L"cannot open " + args[1], static_cast<long>(in.error()));
    CGenericFile out(args[2], 1, 1, false);
    if (out.error()) return fail(L"cannot create " + args[2], static_cast<long>(out.error()));
    return pack ? compress(in, out, headerName(args[1]), flags) : decompress(in, out, flags);
}
