// kdrtool secret set|get|convert NAME [--protected]: the product's secure storage. set reads the
// secret from the first line of standard input (UTF-8), so that it never shows on a command line;
// get prints it; convert rewrites older-format values of both stores and then prints NAME's secret.
#include "commands.h"

#include "kdrCmnBS.h"

#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

int fail(const std::wstring& what, uint32_t rc = 0) {
    err(L"secret: " + what + (rc ? L" (" + std::to_wstring(rc) + L")" : L"") + L"\n");
    return 1;
}

std::wstring fromUtf8(const std::string& bytes) {
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
}

// The first line of standard input without its line end.
std::wstring readLine() {
    std::string bytes;
    for (int c; (c = fgetc(stdin)) != EOF && c != '\n';) bytes.push_back(static_cast<char>(c));
    while (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    return fromUtf8(bytes);
}

int printSecret(const std::wstring& name, bool protectedStore) {
    std::vector<wchar_t> secret(KDR_SECURE_SECRET_MAX + 1);
    uint32_t rc = cmnsReadSecureData(name.c_str(), secret.data(), static_cast<uint32_t>(secret.size()), protectedStore);
    if (rc) return fail(L"cannot read " + name, rc);
    out(std::wstring(secret.data()) + L"\n");
    return 0;
}

}  // namespace

int cmdSecret(const Args& args) {
    std::vector<std::wstring> plain;
    bool protectedStore = false;
    for (const std::wstring& a : args) {
        if (a == L"--protected")
            protectedStore = true;
        else
            plain.push_back(a);
    }
    if (plain.size() != 2 || (plain[0] != L"set" && plain[0] != L"get" && plain[0] != L"convert"))
        return fail(L"usage: secret set|get|convert NAME [--protected]");
    const std::wstring& verb = plain[0];
    const std::wstring& name = plain[1];
    if (verb == L"set") {
        std::wstring secret = readLine();
        cmnsInitializeSecureStorage();
        uint32_t rc = cmnsWriteSecureData(name.c_str(), secret.c_str(), protectedStore);
        return rc ? fail(L"cannot store " + name, rc) : 0;
    }
    if (verb == L"convert") cmnsUpdateSecureStorageToV2();
    return printSecret(name, protectedStore);
}
