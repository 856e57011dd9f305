// The operating system's verdict on a file's signature (WinTrust through GetFileSignatureStatus and
// GetFileSignatureDetails), in the terms kdrtool prints the library's own verdict in.
#pragma once

#include <stdint.h>

#include <string>

struct SystemVerdict {
    uint32_t code = 0;                       // the trust provider's result, 0 when valid
    const wchar_t* verdict = L"not signed";  // valid, not signed, invalid
    const wchar_t* how = L"";                // embedded, catalog (when valid)
    std::wstring catalog, subject, issuer, program, link, time;  // time: local, as the system gives it
};

// Asks the system about path: the embedded signature, and with catalog the system catalogs first.
SystemVerdict systemVerdict(const std::wstring& path, bool catalog);

// The result code as text: "0x800B0109 (reason)" in the system's words where it has them.
std::wstring trustCodeText(uint32_t code);
