// kdrtool store make OUT --roots FILE... [--intermediates FILE...] [--disallowed FILE...]: writes the
// stored-certificates blob that InitStoredCertificates reads, from PEM (bundles too) or DER files, and
// checks that the library accepts it. Exit 0, 1 when the library refuses the blob, 2 for a usage error
// or an unreadable file.
#include "commands.h"

#include "cert_files.h"
#include "kdrCmnBS.h"

int cmdStore(const Args& args) {
    if (args.size() < 3 || args[0] != L"make") {
        err(L"usage: kdrtool store make OUT --roots FILE... [--intermediates FILE...] [--disallowed FILE...]\n");
        return 2;
    }
    std::vector<std::wstring> lists[3], rest;
    if (!collectCertOptions(args, 2, lists, &rest) || !rest.empty() || lists[0].empty()) {
        err(L"kdrtool store: give --roots and only certificate files after OUT\n");
        return 2;
    }
    std::vector<uint8_t> blob;
    size_t counts[3] = {};
    std::wstring why;
    for (int k = 0; k < 3; ++k)
        if (!appendCertificates(lists[k], kCertOptions[k].type, blob, &counts[k], &why)) {
            err(L"kdrtool store: " + why + L"\n");
            return 2;
        }
    void* store = nullptr;
    uint32_t rc = InitStoredCertificates(&store, blob.data(), static_cast<uint32_t>(blob.size()));
    FreeCertificatesAndCache(store);
    if (rc != 0) {
        err(L"kdrtool store: the library refuses the certificates (" + std::to_wstring(rc) + L")\n");
        return 1;
    }
    if (!writeFileBytes(args[1], blob)) {
        err(L"kdrtool store: cannot write " + args[1] + L"\n");
        return 2;
    }
    out(std::to_wstring(counts[0]) + L" roots, " + std::to_wstring(counts[1]) + L" intermediates, " +
        std::to_wstring(counts[2]) + L" disallowed: " + args[1] + L"\n");
    return 0;
}
