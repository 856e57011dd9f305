// kdrtool uu enc|dec IN OUT: the file as uuencode lines (CR LF, no begin or end line), or back.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <vector>

namespace {

int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"uu: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

}  // namespace

int cmdUu(const Args& args) {
    if (args.size() != 3 || (args[0] != L"enc" && args[0] != L"dec")) return fail(L"usage: uu enc|dec IN OUT");
    std::vector<uint8_t> in;
    if (!readFileBytes(args[1], in)) return fail(L"cannot read " + args[1]);
    std::vector<uint8_t> out;
    if (args[0] == L"enc") {
        uint32_t cap = 0;
        uint32_t rc = uuEncode(in.data(), static_cast<uint32_t>(in.size()), nullptr, &cap);
        if (rc != 122) return fail(L"encoding failed", rc);
        std::wstring text(cap + 1, L'\0');
        cap = static_cast<uint32_t>(text.size());
        if ((rc = uuEncode(in.data(), static_cast<uint32_t>(in.size()), text.data(), &cap))) return fail(L"encoding failed", rc);
        out.assign(text.begin(), text.begin() + cap);  // the text is ASCII
    } else {
        std::wstring text(in.begin(), in.end());
        out.resize(in.size());  // decoding never grows the data
        uint32_t cap = static_cast<uint32_t>(out.size());
        uint32_t rc = uuDecode(text.c_str(), out.data(), &cap);
        if (rc) return fail(L"not valid uuencode text", rc);
        out.resize(cap);
    }
    if (!writeFileBytes(args[2], out)) return fail(L"cannot write " + args[2]);
    return 0;
}
