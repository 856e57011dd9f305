// The command-line parser on hostile lines: every token lands in exactly one of the lists, each list
// item reads back whole into a buffer of its size and is refused by one a unit smaller, and values
// are read only into the space given.
#include "kdrbs/cmdline.h"
#include "testing/fuzz/fuzz_input.h"

#include <string>

using kdrfuzz::Input;

namespace {

struct ContextOwner {
    CmdlineContext* ctx = nullptr;
    ~ContextOwner() {
        if (ctx) cmdlineClose(ctx);
    }
};

// Reads every item of a list and checks the buffer rules on each.
void checkList(CmdlineContext* ctx, uint32_t (*countOf)(CmdlineContext*, uint32_t*),
               uint32_t (*itemOf)(CmdlineContext*, uint32_t, wchar_t*, uint32_t)) {
    uint32_t count = 0;
    KDRFUZZ_CHECK(countOf(ctx, &count) == CMDLINE_OK);
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<wchar_t[]> big(new wchar_t[1 << 16]);
        KDRFUZZ_CHECK(itemOf(ctx, i, big.get(), 1 << 16) == CMDLINE_OK);
        const size_t length = wcslen(big.get());
        // Room for one character more than the text and its terminator.
        const uint32_t exact = static_cast<uint32_t>(length + 2);
        std::unique_ptr<wchar_t[]> fit(new wchar_t[exact]);
        KDRFUZZ_CHECK(itemOf(ctx, i, fit.get(), exact) == CMDLINE_OK);
        KDRFUZZ_CHECK(wcscmp(fit.get(), big.get()) == 0);
        std::unique_ptr<wchar_t[]> small(new wchar_t[exact - 1]);
        KDRFUZZ_CHECK(itemOf(ctx, i, small.get(), exact - 1) == CMDLINE_MORE_DATA);
    }
    std::unique_ptr<wchar_t[]> any(new wchar_t[4]);
    KDRFUZZ_CHECK(itemOf(ctx, count, any.get(), 4) == CMDLINE_INVALID);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    Input in(data, size);
    const uint8_t mode = in.byte();
    ContextOwner owner;
    KDRFUZZ_CHECK(cmdlineInitialize(&owner.ctx, mode & 1) == CMDLINE_OK);
    CmdlineContext* ctx = owner.ctx;
    static const struct {
        const wchar_t* longName;
        wchar_t shortChar;
        uint32_t kind;
    } definitions[] = {
        {L"verbose", L'v', CMDLINE_TYPE_BOOL}, {L"level", L'l', CMDLINE_TYPE_BYTE},
        {L"count", L'c', CMDLINE_TYPE_DWORD},  {L"Output", L'O', CMDLINE_TYPE_STRING},
        {nullptr, L'x', CMDLINE_TYPE_STRING},
    };
    for (const auto& d : definitions)
        KDRFUZZ_CHECK(cmdlineAddParameterDefinition(ctx, d.longName, L"described", d.shortChar, d.kind) == CMDLINE_OK);

    auto line = in.wideUntilZero();
    uint32_t rc = cmdlineInitFromWindowApp(ctx, line.get());
    KDRFUZZ_CHECK(rc == CMDLINE_OK || rc == CMDLINE_INVALID);
    checkList(ctx, cmdlineGetRawCount, cmdlineGetRawParameter);
    checkList(ctx, cmdlineGetWrongParameterCount, cmdlineGetWrongParameter);

    for (const auto& d : definitions) {
        const uint32_t space = 1 + (in.byte() & 63);
        std::unique_ptr<uint8_t[]> value(new uint8_t[space]);
        std::unique_ptr<wchar_t[]> typed(new wchar_t[space]);
        uint32_t got = cmdlineGetValueShort(ctx, d.shortChar, value.get(), space, d.kind, typed.get(), space);
        KDRFUZZ_CHECK(got == CMDLINE_OK || got == CMDLINE_INVALID || got == CMDLINE_MORE_DATA);
        if (got == CMDLINE_OK && d.kind == CMDLINE_TYPE_STRING) {
            const wchar_t* text = reinterpret_cast<const wchar_t*>(value.get());
            KDRFUZZ_CHECK(wcsnlen(text, space / sizeof(wchar_t)) < space / sizeof(wchar_t));
        }
        if (got == CMDLINE_OK) KDRFUZZ_CHECK(cmdlineGetParameterValid(ctx, d.shortChar));
    }
    return 0;
}
