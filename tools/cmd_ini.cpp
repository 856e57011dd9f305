#include "commands.h"

#include "kdrCmnBS.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

// ini get FILE SECTION [KEY]: prints a value, or a section's body without KEY, through the library's
// own INI reader. Exit code 1 when the file, section or key is missing.
int cmdIni(const Args& args) {
    if (args.size() < 3 || args.size() > 4 || args[0] != L"get") {
        err(L"usage: kdrtool ini get FILE SECTION [KEY]\n");
        return 2;
    }
    const wchar_t* file = args[1].c_str();
    if (_waccess(file, 4) != 0) {
        err(L"ini: " + args[1] + L": cannot be opened\n");
        return 1;
    }
    const wchar_t* section = args[2].c_str();
    const wchar_t* key = args.size() == 4 ? args[3].c_str() : nullptr;
    uint32_t length = 0;
    unsigned long rc = iniExtractFromFile(file, section, key, nullptr, nullptr, &length, 0);
    std::wstring value;
    if (rc == 0) {
        value.resize(size_t(length) + 1);
        length += 1;
        rc = iniExtractFromFile(file, section, key, nullptr, value.data(), &length, 0);
        value.resize(rc == 0 ? length : 0);
    }
    if (rc != 0) {
        const wchar_t* what = rc == 3 ? L"section not found" : rc == 2 ? L"key not found" : L"cannot be read";
        err(L"ini: " + args[1] + L": " + what + L" (" + std::to_wstring(rc) + L")\n");
        return 1;
    }
    // A section's body is printed with its own line ends: text mode would turn each CR LF into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    out(key ? value + L"\n" : value);
    return 0;
}
