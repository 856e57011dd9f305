// kdrtool: runs one library capability from the command line.
#include "commands.h"

#include "kdrCmnBS.h"

#include <stdio.h>
#include <windows.h>

namespace {

void write(FILE* f, const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
}

int usage(FILE* f) {
    std::wstring text = L"usage: kdrtool COMMAND [ARGS]\n\ncommands:\n";
    for (const Command& c : commands()) text += L"  " + std::wstring(c.usage) + L"\n";
    write(f, text);
    return f == stdout ? 0 : 2;
}

}  // namespace

void out(const std::wstring& text) { write(stdout, text); }
void err(const std::wstring& text) { write(stderr, text); }

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return usage(stderr);
    std::wstring name = argv[1];
    if (name == L"--help" || name == L"-h" || name == L"help") return usage(stdout);
    for (const Command& c : commands()) {
        if (name == c.name) {
            Args args(argv + 2, argv + argc);
            kdrcmnbsDllMain(1, nullptr, nullptr, nullptr);
            int rc = c.run(args);
            kdrcmnbsDllMain(0, nullptr, nullptr, nullptr);
            fflush(stdout);
            return rc;
        }
    }
    err(L"kdrtool: unknown command '" + name + L"'\n");
    return usage(stderr);
}
