// Loading of the committed signature fixtures and the pieces a trust check needs.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "authenticode/cert_store.h"
#include "authenticode/tests/decoded_message.h"
#include "testing/kdr_test.h"

namespace authtest {

using Bytes = std::vector<uint8_t>;

inline Bytes readFixture(const std::string& name) {
    std::wstring path = kdrtest::sourcePath(L"authenticode\\tests\\data\\" + std::wstring(name.begin(), name.end()));
    Bytes out;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
        fclose(f);
    }
    return out;
}

// A stored-certificates blob: one type octet and one certificate per entry.
inline Bytes storeBlob(const std::vector<std::pair<uint8_t, std::string>>& entries) {
    Bytes blob;
    for (const auto& [type, name] : entries) {
        Bytes cert = readFixture(name + ".der");
        blob.push_back(type);
        blob.insert(blob.end(), cert.begin(), cert.end());
    }
    return blob;
}

struct StoreOwner {
    kdr::auth::CertStore* store = nullptr;
    Bytes blob;
    uint32_t rc = 0;
    explicit StoreOwner(Bytes b) : blob(std::move(b)) {
        rc = kdr::auth::createCertStore(&store, blob.empty() ? nullptr : blob.data(), static_cast<uint32_t>(blob.size()));
    }
    ~StoreOwner() { delete store; }
};

// The usual store: the test root trusted, nothing else.
inline Bytes rootOnly() { return storeBlob({{0, "root"}}); }

// A committed message fixture, decoded.
struct Message : DecodedMessage {
    Bytes bytes;

    bool load(const std::string& name) {
        bytes = readFixture(name);
        return !bytes.empty() && decode(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

}  // namespace authtest
