// kdrtool dsa verify|getsig FILE [--flags N]: checks a signed file (exit 0 valid, 1 not) or prints its
// block's kind, offset and signature (exit 0 found, 1 none). N is decimal or 0x-prefixed hex. verify
// defaults to 2, DSA blocks only: an MD5 stamp is no signature, as anyone can compute one; getsig
// defaults to 1, any block kind.
#include "commands.h"

#include <stdio.h>

#include "kdrCmnBS.h"

namespace {

int usage() {
    err(L"usage: kdrtool dsa verify|getsig FILE [--flags N]\n");
    return 2;
}

bool parseFlags(const std::wstring& text, uint32_t& flags) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    unsigned long long v = wcstoull(text.c_str(), &end, 0);
    if (*end != L'\0' || v > 0xFFFFFFFFull) return false;
    flags = static_cast<uint32_t>(v);
    return true;
}

std::wstring hex(const uint8_t* p, size_t n) {
    std::wstring s;
    static const wchar_t digits[] = L"0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

const wchar_t* kindName(uint32_t kind) {
    switch (kind) {
        case KDR_DSA_KIND_TEXT: return L"text";
        case KDR_DSA_KIND_BINARY: return L"binary";
        case KDR_DSA_KIND_MD5: return L"md5";
        default: return L"?";
    }
}

}  // namespace

int cmdDsa(const Args& args) {
    if (args.size() != 2 && args.size() != 4) return usage();
    uint32_t flags = args[0] == L"verify" ? KDR_DSA_SELECT_DSA : KDR_DSA_SELECT_ANY;
    if (args.size() == 4 && (args[2] != L"--flags" || !parseFlags(args[3], flags))) return usage();
    const std::wstring& file = args[1];
    if (args[0] == L"verify") {
        uint32_t key = 0;
        bool ok = DSA_FileVerify(file.c_str(), nullptr, flags, &key, nullptr);
        out(std::wstring(ok ? L"valid" : L"invalid") + L" (last key tried: " + std::to_wstring(key) + L")\n");
        return ok ? 0 : 1;
    }
    if (args[0] == L"getsig") {
        uint8_t signature[KDR_DSA_SIGNATURE_LENGTH] = {};
        uint32_t kind = 0;
        uint64_t offset = 0;
        if (!DSA_FileGetSig(file.c_str(), signature, nullptr, flags, &kind, &offset)) {
            out(L"no block\n");
            return 1;
        }
        out(std::wstring(L"kind ") + kindName(kind) + L"\noffset " + std::to_wstring(offset) + L"\nsignature " +
            hex(signature, kind == KDR_DSA_KIND_MD5 ? 16 : KDR_DSA_SIGNATURE_LENGTH) + L"\n");
        return 0;
    }
    return usage();
}
