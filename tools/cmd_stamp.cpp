// kdrtool stamp write|check FILE: writes a data file's validity stamp (its MD5, in the first 16 bytes)
// or checks it. Exit 0 done or valid, 1 a stamp that does not match or a failure, 2 usage.
#include "commands.h"

#include "kdrCmnBS.h"

int cmdStamp(const Args& args) {
    if (args.size() != 2 || (args[0] != L"write" && args[0] != L"check")) {
        err(L"usage: kdrtool stamp write|check FILE\n");
        return 2;
    }
    const bool writing = args[0] == L"write";
    uint32_t rc = writing ? mdaWriteDataFileValidity(args[1].c_str()) : mdaCheckDataFileValidity(args[1].c_str());
    if (rc == 0) {
        out(writing ? L"stamped\n" : L"valid\n");
        return 0;
    }
    if (rc == 13) {
        err(writing ? L"kdrtool stamp: the file is shorter than the 16-byte stamp\n" : L"invalid stamp\n");
        return 1;
    }
    err(L"kdrtool stamp: error " + std::to_wstring(rc) + L"\n");
    return 1;
}
