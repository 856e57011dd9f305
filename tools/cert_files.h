// Certificates from PEM or DER files into a stored-certificates blob, for `verify` and `store make`.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "file_bytes.h"

// The list an option fills: its type octet in the blob.
struct CertOption {
    const wchar_t* name;
    uint8_t type;
};
inline const CertOption kCertOptions[] = {{L"--roots", 0}, {L"--intermediates", 1}, {L"--disallowed", 2}};

// The size of the DER element at p (identifier 0x30, definite length), 0 when it does not fit in n.
inline size_t derElementSize(const uint8_t* p, size_t n) {
    if (n < 2 || p[0] != 0x30) return 0;
    size_t length = p[1], header = 2;
    if (length & 0x80) {
        size_t k = length & 0x7F;
        if (k == 0 || k > 4 || n < 2 + k) return 0;
        length = 0;
        for (size_t i = 0; i < k; ++i) length = length << 8 | p[2 + i];
        header += k;
    }
    return length <= n - header ? header + length : 0;
}

// Every certificate of a file: one DER certificate, or the CERTIFICATE blocks of a PEM file (a whole
// published bundle of roots is one file). The reason of a failure goes to *why.
inline bool loadCertificates(const std::wstring& path, std::vector<std::vector<uint8_t>>& certs, std::wstring* why) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return *why = L"cannot read " + path, false;
    if (!bytes.empty() && bytes[0] == 0x30) {
        size_t size = derElementSize(bytes.data(), bytes.size());
        if (size == 0) return *why = path + L" is no DER certificate", false;
        certs.emplace_back(bytes.begin(), bytes.begin() + size);
        return true;
    }
    static const char begin[] = "-----BEGIN CERTIFICATE-----", end[] = "-----END CERTIFICATE-----";
    std::string text(bytes.begin(), bytes.end());
    size_t found = 0, at = 0;
    while ((at = text.find(begin, at)) != std::string::npos) {
        size_t from = at + sizeof(begin) - 1, to = text.find(end, from);
        if (to == std::string::npos) return *why = path + L" has a certificate without its end line", false;
        std::string body = text.substr(from, to - from);
        std::vector<uint8_t> der(body.size());
        uint32_t capacity = static_cast<uint32_t>(der.size());
        if (base64Decode(body.c_str(), der.data(), &capacity, static_cast<uint32_t>(body.size())) != 0 ||
            derElementSize(der.data(), capacity) != capacity)
            return *why = path + L" has a certificate that does not decode", false;
        der.resize(capacity);
        certs.push_back(std::move(der));
        ++found;
        at = to;
    }
    if (found == 0) return *why = path + L" holds no certificate", false;
    return true;
}

// Appends the certificates of the files to the blob with the given type octet.
inline bool appendCertificates(const std::vector<std::wstring>& files, uint8_t type, std::vector<uint8_t>& blob,
                               size_t* count, std::wstring* why) {
    for (const std::wstring& f : files) {
        std::vector<std::vector<uint8_t>> certs;
        if (!loadCertificates(f, certs, why)) return false;
        for (const auto& c : certs) {
            blob.push_back(type);
            blob.insert(blob.end(), c.begin(), c.end());
        }
        if (count) *count += certs.size();
    }
    return true;
}

// Collects the values after each list option (up to the next "--" argument) of args[from..]; other
// arguments go to *rest. False for an option without values.
inline bool collectCertOptions(const std::vector<std::wstring>& args, size_t from, std::vector<std::wstring> lists[3],
                               std::vector<std::wstring>* rest) {
    for (size_t i = from; i < args.size(); ++i) {
        int list = -1;
        for (int k = 0; k < 3; ++k)
            if (args[i] == kCertOptions[k].name) list = k;
        if (list < 0) {
            rest->push_back(args[i]);
            continue;
        }
        size_t first = i + 1;
        while (i + 1 < args.size() && args[i + 1].compare(0, 2, L"--") != 0) lists[list].push_back(args[++i]);
        if (i + 1 == first) return false;
    }
    return true;
}
