/*
 * Initializes the library with the given flags, prints its settings as a two-column table and
 * releases it again. The settings are read between cmnbInit and cmnbFree, and that order must
 * stay. Exit code 2 means wrong usage and 1 a failed initialization.
 */
#include "commands.h"

#include "kdrCmnBS.h"

#include <stdlib.h>

// folders [--flags N]: initializes the library as a product module does and prints every setting.
int cmdFolders(const Args& args) {
    int flags = 0;
    if (args.size() == 2 && args[0] == L"--flags") {
        // Base 0 accepts decimal, 0x-prefixed hex and octal with a leading 0. Text that is not a
        // number gives 0.
        flags = static_cast<int>(wcstol(args[1].c_str(), nullptr, 0));
    } else if (!args.empty()) {
        err(L"usage: kdrtool folders [--flags N]\n");
        return 2;
    }
    if (int rc = cmnbInit(flags)) {
        err(L"folders: initialization failed with " + std::to_wstring(rc) + L"\n");
        return 1;
    }
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } settings[] = {
        {L"OEM vendor", fsGetKodraOemString()},      {L"program", fsGetKodraProgramPath()},
        {L"data", fsGetKodraDataPath()},             {L"temp", fsGetKodraTempPath()},
        {L"engine", fsGetKodraEnginePath()},         {L"journal", fsGetKodraJournalPath()},
        {L"key", fsGetKodraKeyPath()},               {L"log", fsGetKodraLogPath()},
        {L"report", fsGetKodraReportPath()},         {L"integrity", fsGetKodraIntegrityPath()},
        {L"certificate", fsGetZytCertFile()},        {L"vault", fsGetKodraSumpPath()},
        {L"moved", fsGetKodraMovedPath()},           {L"firewall data", fsGetKodraFwDataPath()},
    };
    std::wstring text;
    for (const auto& s : settings) {
        std::wstring name = s.name;
        // Pads the name to a fixed column. The longest, "firewall data", has 13 characters, so one
        // space remains; a name of more than 14 would be cut.
        name.resize(14, L' ');
        text += name + s.value + L"\n";
    }
    out(text);
    cmnbFree(nullptr);
    return 0;
}
