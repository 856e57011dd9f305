// kdrtool scramble FILE [--key K]: scrambles the file in place with the reversible cipher; the same
// key again restores it. Without --key a fresh key is drawn and printed, as the file needs it back.
#include "commands.h"

#include "kdrCmnBS.h"

#include <wchar.h>

namespace {

int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"scramble: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

bool parseKey(const std::wstring& text, uint32_t& key) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    unsigned long long value = wcstoull(text.c_str(), &end, 0);
    if (*end || value > 0xFFFFFFFFull || text[0] == L'-') return false;
    key = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int cmdScramble(const Args& args) {
    const bool withKey = args.size() == 3 && args[1] == L"--key";
    if (args.size() != 1 && !withKey) return fail(L"usage: scramble FILE [--key K]");
    uint32_t key = 0;
    if (withKey && !parseKey(args[2], key)) return fail(L"not a 32-bit key: " + args[2]);
    if (!withKey) {
        cmnbInit(0);  // seeds the generator the key is drawn from
        key = cyphSimpleGetKey();
        cmnbFree(nullptr);
    }
    uint32_t rc = cyphSimpleCodeFile(args[0].c_str(), key);
    if (rc) return fail(L"cannot scramble " + args[0], rc);
    if (!withKey) out(L"key " + std::to_wstring(key) + L"\n");
    return 0;
}
