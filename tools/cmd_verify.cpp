// kdrtool verify FILE... [--store BLOB | --roots FILE...] [--intermediates FILE...] [--disallowed FILE...]
//                [--catalog] [--details-only] [--classic] [--system] [--json]
// Whether each file carries a valid Authenticode signature under the given certificates, and who
// signed it: one line (or, with --json, one JSON object) per file. A folder is walked recursively.
// The modern rules (SHA-2, RFC 3161 stamps, nested signatures) apply and every file that is not valid
// gets the reason; --classic checks under the library's default rules, which give no reason.
// With --system the operating system's trust provider judges each file too, under the machine's own
// roots; its verdict follows the library's on the line, and a line whose verdicts differ says so.
// Exit 0 when every file is valid (and, with --system, both verdicts agree), 1 when one is not, 2 for
// a usage error or an unreadable file.
#include "commands.h"

#include <stdio.h>
#include <windows.h>

#include "cert_files.h"
#include "kdrCmnBS.h"
#include "system_verdict.h"

namespace {

int usage(const std::wstring& why) {
    err(L"kdrtool verify: " + why +
        L"\nusage: kdrtool verify FILE... [--store BLOB | --roots FILE...] [--intermediates FILE...]\n"
        L"                      [--disallowed FILE...] [--catalog] [--details-only] [--classic] [--system]\n"
        L"                      [--json]\n");
    return 2;
}

// Folders above this many files report their progress on stderr.
constexpr size_t kProgressAbove = 300;

void walk(const std::wstring& folder, std::vector<std::wstring>& files, int depth) {
    if (depth > 64) return;  // links that loop
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
        std::wstring full = folder + L"\\" + fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            walk(full, files, depth + 1);
        else
            files.push_back(full);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

struct Result {
    std::wstring file;
    const wchar_t* verdict = L"not signed";  // valid, not signed, invalid
    const wchar_t* how = L"";                // embedded, catalog
    std::wstring catalog, subject, issuer, program, link, time;
    bool withSystem = false;
    SystemVerdict system;
    bool agree() const { return !withSystem || wcscmp(verdict, system.verdict) == 0; }
    const wchar_t* reason = L"";  // why it is not valid, under the modern rules
};

const wchar_t* reasonText(uint32_t reason) {
    switch (reason) {
    case KDR_SIGN_REASON_NOT_SIGNED: return L"no signature and no catalog entry";
    case KDR_SIGN_REASON_MALFORMED: return L"malformed signature structure";
    case KDR_SIGN_REASON_DIGEST_MISMATCH: return L"file digest mismatch";
    case KDR_SIGN_REASON_SIGNER_SIGNATURE: return L"signer signature invalid";
    case KDR_SIGN_REASON_UNTRUSTED_ROOT: return L"chain does not reach a trusted root";
    case KDR_SIGN_REASON_DISALLOWED: return L"disallowed certificate";
    case KDR_SIGN_REASON_EXPIRED: return L"expired without a valid time stamp";
    case KDR_SIGN_REASON_USAGE: return L"missing code-signing usage";
    case KDR_SIGN_REASON_UNSUPPORTED: return L"unsupported algorithm";
    case KDR_SIGN_REASON_CATALOG_NOT_FOUND: return L"no catalog lists the file";
    case KDR_SIGN_REASON_CATALOG_SIGNATURE: return L"catalog signature invalid";
    default: return L"";
    }
}

std::wstring timeText(const KdrCalendarTime& t) {
    if (t.year == 0) return {};
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

std::wstring json(const std::wstring& s) {
    std::wstring q = L"\"";
    for (wchar_t c : s) {
        if (c == L'"' || c == L'\\') {
            q += L'\\';
            q += c;
        } else if (c < 0x20) {
            wchar_t esc[8];
            swprintf(esc, 8, L"\\u%04x", static_cast<unsigned>(c));
            q += esc;
        } else {
            q += c;
        }
    }
    return q + L"\"";
}

std::wstring jsonOrNull(const std::wstring& s) { return s.empty() ? L"null" : json(s); }

std::wstring systemJson(const SystemVerdict& s) {
    return L",\"system\":{\"verdict\":" + json(s.verdict) + L",\"code\":" + std::to_wstring(s.code) +
           L",\"signed\":" + (*s.how ? json(s.how) : L"null") + L",\"catalog\":" + jsonOrNull(s.catalog) +
           L",\"subject\":" + jsonOrNull(s.subject) + L",\"issuer\":" + jsonOrNull(s.issuer) + L",\"program\":" +
           jsonOrNull(s.program) + L",\"link\":" + jsonOrNull(s.link) + L",\"signingTimeLocal\":" +
           jsonOrNull(s.time) + L"}";
}

std::wstring verdictText(const wchar_t* verdict, const wchar_t* how, const std::wstring& catalog) {
    std::wstring text = verdict;
    if (*how) text += std::wstring(L" (") + how + (catalog.empty() ? L"" : L" " + catalog) + L")";
    return text;
}

std::wstring line(const Result& r, bool asJson) {
    if (asJson)
        return L"{\"file\":" + json(r.file) + L",\"verdict\":" + json(r.verdict) + L",\"signed\":" +
               (*r.how ? json(r.how) : L"null") + L",\"catalog\":" + jsonOrNull(r.catalog) + L",\"subject\":" +
               jsonOrNull(r.subject) + L",\"issuer\":" + jsonOrNull(r.issuer) + L",\"program\":" +
               jsonOrNull(r.program) + L",\"link\":" + jsonOrNull(r.link) + L",\"signingTime\":" +
               jsonOrNull(r.time) + L",\"reason\":" + jsonOrNull(r.reason) +
               (r.withSystem ? systemJson(r.system) + L",\"agree\":" + (r.agree() ? L"true" : L"false") : L"") +
               L"}\n";
    std::wstring text = r.file + L": " + verdictText(r.verdict, r.how, r.catalog);
    if (r.withSystem) {
        text += L"; system: " + verdictText(r.system.verdict, r.system.how, r.system.catalog);
        if (r.system.code) text += L" " + trustCodeText(r.system.code);
        if (!r.agree()) text += L"; the verdicts disagree";
    }
    auto field = [&](const wchar_t* name, const std::wstring& value) {
        if (!value.empty()) text += std::wstring(L"\n  ") + name + L": " + value;
    };
    field(L"signer", r.subject);
    field(L"issuer", r.issuer);
    field(L"program", r.program);
    field(L"link", r.link);
    field(L"signed at", r.time);
    field(L"reason", r.reason);
    return text + L"\n";
}

// One file: 0 valid, 1 not, 2 unreadable.
int verifyOne(void* store, const std::wstring& path, uint32_t flags, Result* r) {
    r->file = path;
    CGenericFile file(path, 0, 0, true);
    if (file.error()) {
        err(L"kdrtool verify: cannot read " + path + L" (" + std::to_wstring(file.error()) + L")\n");
        return 2;
    }
    wchar_t program[256], link[256], issuer[256], subject[256];
    KdrCalendarTime time{};
    uint8_t digest[20];
    uint32_t status = 0, digestSize = sizeof digest;
    uint32_t reason = KDR_SIGN_REASON_NONE;
    uint32_t rc = GetFileSignDetailsEx(store, &file, flags | KDR_SIGN_RETURN_SHA1, &status, program, 256, link, 256,
                                       issuer, 256, subject, 256, &time, digest, &digestSize, &reason);
    if (rc == 87 && file.size() == 0) rc = 13;  // an empty file is merely unsigned
    if (rc != 0 && rc != 13) {
        err(L"kdrtool verify: cannot check " + path + L" (" + std::to_wstring(rc) + L")\n");
        return 2;
    }
    if (rc == 13 && (flags & KDR_SIGN_MODERN) && (flags & (KDR_SIGN_EMBEDDED | KDR_SIGN_CATALOG))) {
        const bool absent = reason == KDR_SIGN_REASON_NOT_SIGNED || reason == KDR_SIGN_REASON_CATALOG_NOT_FOUND;
        r->verdict = absent ? L"not signed" : L"invalid";
        if (!absent && reason != KDR_SIGN_REASON_CATALOG_SIGNATURE) r->how = L"embedded";
        if (reason == KDR_SIGN_REASON_CATALOG_SIGNATURE) r->how = L"catalog";
        r->reason = reasonText(reason);
        return 1;
    }
    if (rc == 13) {
        // Refused: was there a signature at all?
        bool present = (flags & (KDR_SIGN_EMBEDDED | KDR_SIGN_CATALOG)) &&
                       GetFileSignDetails(store, &file, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                          nullptr, nullptr, nullptr) == 0;
        r->verdict = present ? L"invalid" : L"not signed";
        if (present) r->how = L"embedded";
        return 1;
    }
    r->verdict = (flags & (KDR_SIGN_EMBEDDED | KDR_SIGN_CATALOG)) == 0 ? L"signed (not verified)" : L"valid";
    r->how = status == KDR_SIGN_STATUS_CATALOG ? L"catalog" : L"embedded";
    wchar_t catalog[MAX_PATH * 4];
    if (status == KDR_SIGN_STATUS_CATALOG && digestSize == 20 &&
        GetFileSignCatalog(store, digest, catalog, MAX_PATH * 4) == 0)
        r->catalog = catalog;
    r->subject = subject, r->issuer = issuer, r->program = program, r->link = link;
    r->time = timeText(time);
    return 0;
}

}  // namespace

int cmdVerify(const Args& args) {
    std::vector<std::wstring> targets;
    size_t i = 0;
    for (; i < args.size() && args[i].compare(0, 2, L"--") != 0; ++i) targets.push_back(args[i]);
    if (targets.empty()) return usage(L"no file given");
    std::vector<std::wstring> lists[3], rest;
    if (!collectCertOptions(args, i, lists, &rest)) return usage(L"a certificate option without files");
    std::wstring storeFile;
    bool catalog = false, detailsOnly = false, asJson = false, withSystem = false, classic = false;
    for (size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == L"--store" && k + 1 < rest.size())
            storeFile = rest[++k];
        else if (rest[k] == L"--catalog")
            catalog = true;
        else if (rest[k] == L"--details-only")
            detailsOnly = true;
        else if (rest[k] == L"--json")
            asJson = true;
        else if (rest[k] == L"--system")
            withSystem = true;
        else if (rest[k] == L"--classic")
            classic = true;
        else
            return usage(L"unknown argument " + rest[k]);
    }
    if (!storeFile.empty() && !lists[0].empty()) return usage(L"--store and --roots exclude each other");
    if (detailsOnly && catalog) return usage(L"--details-only checks nothing, a catalog neither");
    if (detailsOnly && withSystem) return usage(L"--details-only checks nothing, the system has nothing to compare");
    if (storeFile.empty() && lists[0].empty() && !detailsOnly) return usage(L"give --store or --roots");

    std::vector<uint8_t> blob;
    std::wstring why;
    if (!storeFile.empty() && !readFileBytes(storeFile, blob)) return usage(L"cannot read " + storeFile);
    for (int k = 0; k < 3; ++k)
        if (!appendCertificates(lists[k], kCertOptions[k].type, blob, nullptr, &why)) return usage(why);
    void* store = nullptr;
    uint32_t rc = InitStoredCertificates(&store, blob.empty() ? nullptr : blob.data(), static_cast<uint32_t>(blob.size()));
    if (rc != 0) {
        FreeCertificatesAndCache(store);
        return usage(L"the certificates do not make a store (" + std::to_wstring(rc) + L")");
    }
    const uint32_t flags =
        (detailsOnly ? 0 : KDR_SIGN_EMBEDDED | (catalog ? KDR_SIGN_CATALOG : 0)) | (classic ? 0 : KDR_SIGN_MODERN);

    int exitCode = 0;
    for (const std::wstring& target : targets) {
        std::vector<std::wstring> files;
        DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            walk(target, files, 0);
        else
            files.push_back(target);
        const bool progress = files.size() > kProgressAbove;
        for (size_t n = 0; n < files.size(); ++n) {
            Result r;
            int one = verifyOne(store, files[n], flags, &r);
            if (one != 2 && withSystem) {
                r.withSystem = true;
                r.system = systemVerdict(files[n], catalog);
                if (!r.agree()) one = 1;
            }
            if (one != 2) out(line(r, asJson));
            exitCode = one > exitCode ? one : exitCode;
            if (progress && (n + 1) % 100 == 0)
                err(L"kdrtool verify: " + std::to_wstring(n + 1) + L" of " + std::to_wstring(files.size()) +
                    L" files of " + target + L"\n");
        }
    }
    FreeCertificatesAndCache(store);
    return exitCode;
}
