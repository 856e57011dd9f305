// kdrtool digest md5|sha1|sha256 FILE...: one line per file as sha256sum prints it (lowercase hex,
// two spaces, the name as given; a name with a backslash, CR or LF is escaped and the line starts
// with a backslash, as GNU coreutils does). No FILE, or "-", reads standard input.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnIS.h"
#include "kdris/digest_kinds.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <memory>

namespace {

constexpr DWORD kChunk = 1 << 20;

// Digests everything readable from the handle; 0 or the failing read's error.
DWORD digestHandle(HANDLE h, const kdris::DigestKind& a, uint8_t* buffer, uint8_t* digest) {
    kdris::DigestContext ctx;
    a.init(&ctx);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, kChunk, &got, nullptr)) {
            DWORD e = GetLastError();
            if (e == ERROR_BROKEN_PIPE) break;  // the writer of standard input has finished
            return e;
        }
        if (!got) break;
        a.update(&ctx, buffer, got);
    }
    a.final(&ctx, digest);
    return 0;
}

// The name as sha256sum prints it, and whether the line needs the leading backslash.
std::wstring printedName(const std::wstring& name, bool& escaped) {
    std::wstring s;
    escaped = false;
    for (wchar_t ch : name) {
        if (ch == L'\\') s += L"\\\\";
        else if (ch == L'\n') s += L"\\n";
        else if (ch == L'\r') s += L"\\r";
        else {
            s += ch;
            continue;
        }
        escaped = true;
    }
    return s;
}

}  // namespace

int cmdDigest(const Args& args) {
    if (args.empty()) {
        err(L"usage: kdrtool digest md5|sha1|sha256 FILE...\n");
        return 2;
    }
    const kdris::DigestKind* algorithm = kdris::findDigestKind(args[0].c_str());
    if (!algorithm) {
        err(L"kdrtool digest: unknown digest '" + args[0] + L"' (md5, sha1 or sha256)\n");
        return 2;
    }
    Args files(args.begin() + 1, args.end());
    if (files.empty()) files.push_back(L"-");

    // Lines end in LF alone, as sha256sum writes them, so the two outputs compare byte for byte.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    int rc = 0;
    for (const std::wstring& name : files) {
        const bool stdinput = name == L"-";
        HANDLE h = stdinput ? GetStdHandle(STD_INPUT_HANDLE)
                            : CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        uint8_t digest[32];
        if (!e) e = digestHandle(h, *algorithm, buffer.get(), digest);
        if (!stdinput && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (e) {
            err(L"kdrtool digest: " + name + L": " + systemErrorText(e) + L"\n");
            rc = 1;
            continue;
        }
        bool escaped;
        std::wstring shown = printedName(name, escaped);
        std::wstring line = escaped ? L"\\" : L"";
        static const wchar_t hex[] = L"0123456789abcdef";
        for (uint32_t i = 0; i < algorithm->length; ++i) {
            line += hex[digest[i] >> 4];
            line += hex[digest[i] & 15];
        }
        out(line + L"  " + shown + L"\n");
    }
    return rc;
}
