#include "commands.h"

int cmdVersion(const Args&);
int cmdDigest(const Args&);

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {L"version", L"version                          print the library version", cmdVersion},
        {L"digest", L"digest md5|sha1|sha256 FILE...   print digests like sha256sum", cmdDigest},
    };
    return table;
}
