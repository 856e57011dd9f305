// A decoded signed message (openssl PKCS#7 or an Authenticode signature blob) ready to be judged; no
// test framework and no system header, so that the native fuzz targets judge messages the same way.
#pragma once

#include <vector>

#include "authenticode/cert_store.h"

namespace authtest {

struct DecodedMessage {
    kdr::auth::EmbeddedSignature parts;
    kdr::auth::CertList certs;
    const kdr::auth::SignerInfo* signer = nullptr;
    kdr::auth::DerBlob content{};  // the contents octets the signature covers

    bool decode(const uint8_t* data, uint32_t size) {
        using namespace kdr::auth;
        if (!parseEmbeddedSignature(data, size, false, &parts)) return false;
        const DerArray& list = parts.signedData->certificates;
        std::vector<CertSource> sources;
        for (uint32_t k = 0; k < list.count; ++k) {
            const DerBlob& b = static_cast<const DerBlob*>(list.elements)[k];
            sources.push_back(CertSource{b.cb, b.pb});
        }
        if (!decodeCertList(static_cast<uint32_t>(sources.size()), sources.data(), &certs)) return false;
        if (parts.signedData->signerInfos.count == 0) return false;
        signer = static_cast<const SignerInfo*>(parts.signedData->signerInfos.elements);
        content = contentsOf(parts.inner->content);
        return content.pb != nullptr;
    }
    int judge(kdr::auth::CertStore& store, const kdr::auth::SignerOutputs& outputs = {}) const {
        return kdr::auth::verifySignerTrust(store, certs, *signer, content, content, outputs);
    }
};

}  // namespace authtest
