// kdrtool b64 enc|dec IN OUT: the file's base64 text (one line, no line end) or the bytes of a text.
#include "commands.h"
#include "file_bytes.h"

#include "kdrCmnBS.h"

#include <vector>

namespace {

// Returns 1 so that a caller can report and leave in one statement. An rc of 0 means there is no
// code to print.
int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"b64: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

}  // namespace

int cmdB64(const Args& args) {
    if (args.size() != 3 || (args[0] != L"enc" && args[0] != L"dec")) return fail(L"usage: b64 enc|dec IN OUT");
    std::vector<uint8_t> in;
    if (!readFileBytes(args[1], in)) return fail(L"cannot read " + args[1]);
    std::vector<uint8_t> out;
    if (args[0] == L"enc") {
        // Empty input skips the encoder and gives an empty output file.
        if (!in.empty()) {
            uint32_t cap = 1;
            char probe;
            // The one-byte buffer is there to learn the size: 122 (ERROR_INSUFFICIENT_BUFFER) is
            // the expected answer, with the needed size left in cap. The second call sets cap to
            // the length written, and the resize drops the spare byte.
            uint32_t rc = base64Encode(in.data(), static_cast<uint32_t>(in.size()), &probe, &cap);
            if (rc != 122 && rc != 0) return fail(L"encoding failed", rc);
            out.resize(cap + 1);
            cap = static_cast<uint32_t>(out.size());
            rc = base64Encode(in.data(), static_cast<uint32_t>(in.size()), reinterpret_cast<char*>(out.data()), &cap);
            if (rc) return fail(L"encoding failed", rc);
            out.resize(cap);
        }
    } else {
        in.push_back(0);  // an empty file is then an empty text as well
        uint32_t length = static_cast<uint32_t>(in.size() - 1);
        // Four characters give at most three bytes, and the extra 3 covers an incomplete last
        // group. For 10 characters in.size() is 11, so the buffer has 11 / 4 * 3 + 3 = 9 bytes.
        out.resize(in.size() / 4 * 3 + 3);
        uint32_t cap = static_cast<uint32_t>(out.size());
        uint32_t rc = base64Decode(reinterpret_cast<const char*>(in.data()), out.data(), &cap, length);
        if (rc) return fail(L"not valid base64 text", rc);
        out.resize(cap);
    }
    if (!writeFileBytes(args[2], out)) return fail(L"cannot write " + args[2]);
    return 0;
}
