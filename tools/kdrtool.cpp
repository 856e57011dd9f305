// kdrtool: runs one library capability from the command line.
//
//   kdrtool [--program=DIR] [--data=DIR] [--temp=DIR] [--help] COMMAND [ARGS]
//
// The options before the command go through the library's own command-line parser; the command and
// everything after it is handed to the subcommand unchanged, in order.
#include "commands.h"

#include "kdrCmnBS.h"

#include <stdio.h>
#include <windows.h>

#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

void write(FILE* f, const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
}

struct ContextCloser {
    void operator()(CmdlineContext* c) const { cmdlineClose(c); }
};
using Context = std::unique_ptr<CmdlineContext, ContextCloser>;

// kdrtool's own options, in the order --help lists them.
struct Option {
    const wchar_t* name;
    wchar_t shortChar;
    uint32_t kind;
    const wchar_t* description;
};
const Option kOptions[] = {
    {L"help", L'h', CMDLINE_TYPE_BOOL, L"print this help"},
    {L"program", L'p', CMDLINE_TYPE_STRING, L"program folder given to the library"},
    {L"data", L'd', CMDLINE_TYPE_STRING, L"data folder given to the library (kodra5.ini lives there)"},
    {L"temp", L't', CMDLINE_TYPE_STRING, L"temp folder given to the library"},
};

int usage(FILE* f) {
    std::wstring text = L"usage: kdrtool [OPTIONS] COMMAND [ARGS]\n\noptions:\n";
    for (const Option& o : kOptions)
        text += L"  -" + std::wstring(1, o.shortChar) + L", --" + o.name +
                (o.kind == CMDLINE_TYPE_STRING ? L"=DIR" : L"") + L"\n        " + o.description + L"\n";
    text += L"\ncommands:\n";
    for (const Command& c : commands()) text += L"  " + std::wstring(c.usage) + L"\n";
    write(f, text);
    return f == stdout ? 0 : 2;
}

// The value of a folder option, empty when it was not given.
std::wstring stringOption(CmdlineContext* ctx, wchar_t shortChar) {
    std::vector<wchar_t> value(32768, L'\0');
    uint32_t bytes = static_cast<uint32_t>(value.size() * sizeof(wchar_t));
    if (cmdlineGetValueShort(ctx, shortChar, value.data(), bytes, CMDLINE_TYPE_STRING, nullptr, 0) != 0) return {};
    return value.data();
}

// Feeds the arguments to the parser one at a time until one of them is no option: that is the command.
// Returns its index (argc when there is none).
int parseOptions(CmdlineContext* ctx, int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const wchar_t* one[] = {argv[0], argv[i]};
        cmdlineInitFromConsole(ctx, 2, one);
        uint32_t raw = 0;
        cmdlineGetRawCount(ctx, &raw);
        if (raw) return i;
    }
    return argc;
}

// Runs one command; nothing it throws goes further: an exception is reported as the command's error,
// with exit code 2, instead of ending the process without a word.
int runCommand(const Command& c, const Args& args) {
    const std::wstring name = c.name;
    try {
        return c.run(args);
    } catch (const std::bad_alloc&) {
        err(L"kdrtool " + name + L": out of memory\n");
    } catch (const std::exception& e) {
        std::string what = e.what();
        err(L"kdrtool " + name + L": " + std::wstring(what.begin(), what.end()) + L"\n");
    } catch (...) {
        err(L"kdrtool " + name + L": unexpected failure\n");
    }
    return 2;
}

}  // namespace

void out(const std::wstring& text) { write(stdout, text); }
void err(const std::wstring& text) { write(stderr, text); }

int wmain(int argc, wchar_t** argv) {
    CmdlineContext* raw = nullptr;
    if (cmdlineInitialize(&raw, false) != 0) return 1;
    Context ctx(raw);
    for (const Option& o : kOptions) cmdlineAddParameterDefinition(ctx.get(), o.name, o.description, o.shortChar, o.kind);
    int commandIndex = parseOptions(ctx.get(), argc, argv);

    uint32_t wrong = 0;
    cmdlineGetWrongParameterCount(ctx.get(), &wrong);
    if (wrong) {
        wchar_t option[512];
        if (cmdlineGetWrongParameter(ctx.get(), 0, option, 512) != 0) wcscpy(option, L"?");
        err(L"kdrtool: unknown option '" + std::wstring(option) + L"'\n");
        return usage(stderr);
    }
    if (cmdlineGetParameterValid(ctx.get(), L'h')) return usage(stdout);
    if (commandIndex >= argc) return usage(stderr);

    std::wstring name = argv[commandIndex];
    if (name == L"help") return usage(stdout);
    for (const Command& c : commands()) {
        if (name == c.name) {
            Args args(argv + commandIndex + 1, argv + argc);
            std::wstring program = stringOption(ctx.get(), L'p'), data = stringOption(ctx.get(), L'd'),
                         temp = stringOption(ctx.get(), L't');
            kdrcmnbsDllMain(1, program.c_str(), data.c_str(), temp.c_str());
            int rc = runCommand(c, args);
            kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
            fflush(stdout);
            return rc;
        }
    }
    err(L"kdrtool: unknown command '" + name + L"'\n");
    return usage(stderr);
}
