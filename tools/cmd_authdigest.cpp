// kdrtool authdigest [--sha256] FILE...: the container kind and the Authenticode digest of each file,
// as the signature check computes it (SHA-1 unless --sha256), for comparison with other tools such as
// osslsigncode. One line per file: the lowercase hex digest, the kind (pe, cab, msi or flat) and the
// name, separated by two spaces.
#include "commands.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "containers/container_classes.h"
#include "containers/sha256_digest.h"
#include "kdrCmnBS.h"

namespace {

const wchar_t* const kKindNames[] = {L"pe", L"cab", L"msi", L"flat"};

}  // namespace

int cmdAuthdigest(const Args& args) {
    bool sha256 = false;
    Args files;
    for (const std::wstring& a : args) {
        if (a == L"--sha256") sha256 = true;
        else files.push_back(a);
    }
    if (files.empty()) {
        err(L"usage: kdrtool authdigest [--sha256] FILE...\n");
        return 2;
    }
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    int rc = 0;
    for (const std::wstring& name : files) {
        CGenericFile file(name, 0, 0, true);
        if (file.error()) {
            err(L"kdrtool authdigest: " + name + L": cannot open (error " + std::to_wstring(file.error()) + L")\n");
            rc = 1;
            continue;
        }
        kdr::auth::DigestPtr digest = sha256 ? kdr::auth::DigestPtr(new kdr::containers::Sha256Digest)
                                             : kdr::auth::createDigest(kdr::auth::DigestSha1);
        uint32_t kind = kdr::containers::KindFlat;
        std::vector<uint8_t> bytes;
        if (!kdr::containers::computeContainerDigest(&file, std::move(digest), &kind, &bytes)) {
            err(L"kdrtool authdigest: " + name + L": no digest (the " + kKindNames[kind & 3] +
                L" container is malformed or unreadable)\n");
            rc = 1;
            continue;
        }
        static const wchar_t hex[] = L"0123456789abcdef";
        std::wstring line;
        for (uint8_t b : bytes) {
            line += hex[b >> 4];
            line += hex[b & 15];
        }
        out(line + L"  " + kKindNames[kind & 3] + L"  " + name + L"\n");
    }
    return rc;
}
