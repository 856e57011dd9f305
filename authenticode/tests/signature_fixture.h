// Loading of the committed signature fixtures and the pieces a trust check needs.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "authenticode/cert_store.h"
#include "authenticode/tests/decoded_message.h"
#include "frame/win.h"
#include "testing/kdr_test.h"

namespace authtest {

using Bytes = std::vector<uint8_t>;

// One DER element (short or two-octet long form).
inline Bytes tlv(uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    size_t n = body.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The parts one after another.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes readFixture(const std::string& name) {
    return kdrtest::readFileBytes(kdrtest::sourcePath(L"authenticode\\tests\\data\\" + std::wstring(name.begin(), name.end())));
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

// The bytes a time-stamp token's signature covers: its TSTInfo, its signer's attributes and signature.
struct TokenSignedBytes {
    Bytes tstInfo, attributes, signature;
    bool operator==(const TokenSignedBytes&) const = default;

    bool read(const uint8_t* token, uint32_t length) {
        using namespace kdr::auth;
        auto info = decodeAllocated<ContentInfo>(decodeContentInfo, token, length);
        if (!info) return false;
        auto signedData = decodeAllocated<SignedData>(decodeSignedData, info->content.pb, info->content.cb);
        if (!signedData || signedData->signerInfos.count == 0) return false;
        const auto& signer = *static_cast<const SignerInfo*>(signedData->signerInfos.elements);
        auto bytes = [](const DerBlob& b) { return b.pb ? Bytes(b.pb, b.pb + b.cb) : Bytes(); };
        tstInfo = bytes(contentsOf(signedData->content.content));
        attributes = bytes(signer.authAttributes);
        signature = bytes(signer.encryptedDigest);
        return true;
    }
};

}  // namespace authtest
