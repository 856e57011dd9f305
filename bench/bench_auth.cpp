// Decode-and-trust of one Authenticode signature blob: a first verification (fresh store, every
// certificate signature checked) and a repeat (links from the relation table), plus the cost of one
// RSA verification of the integrity library on the same key size.
//   bench_auth.exe SIGNATURE ROOT_DER [seconds]
// Prints "first_us", "repeat_us", "rsa_us" (microseconds per operation) and the RSA operations of
// each kind of verification.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "authenticode/cert_store.h"
#include "frame/win.h"

using namespace kdr::auth;

namespace {

std::vector<uint8_t> readAll(const char* path) {
    std::vector<uint8_t> out;
    if (FILE* f = fopen(path, "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
        fclose(f);
    }
    return out;
}

double now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

// One decode-and-trust of the blob, as the embedded-signature check does it; without a store only
// the decoding is done.
int verifyOnce(CertStore* store, const std::vector<uint8_t>& blob) {
    EmbeddedSignature parts;
    if (!parseEmbeddedSignature(blob.data(), static_cast<uint32_t>(blob.size()), true, &parts)) return 0;
    const DerArray& certs = parts.signedData->certificates;
    CertSource sources[16];
    uint32_t n = certs.count < 16 ? certs.count : 16;
    for (uint32_t k = 0; k < n; ++k) {
        const DerBlob& b = static_cast<const DerBlob*>(certs.elements)[k];
        sources[k] = CertSource{b.cb, b.pb};
    }
    CertList list;
    if (!decodeCertList(n, sources, &list) || parts.signedData->signerInfos.count == 0) return 0;
    if (!store) return 1;
    const SignerInfo& signer = *static_cast<const SignerInfo*>(parts.signedData->signerInfos.elements);
    DerBlob content = contentsOf(parts.inner->content);
    wchar_t subject[64];
    SignerOutputs out;
    out.subject = subject, out.subjectCapacity = 64;
    return verifySignerTrust(*store, list, signer, content, content, out);
}

CertStore* newStore(std::vector<uint8_t>& blob) {
    CertStore* store = nullptr;
    if (createCertStore(&store, blob.data(), static_cast<uint32_t>(blob.size())) != 0) {
        delete store;
        return nullptr;
    }
    return store;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_auth SIGNATURE ROOT_DER [seconds]\n");
        return 2;
    }
    std::vector<uint8_t> signature = readAll(argv[1]), root = readAll(argv[2]);
    double seconds = argc > 3 ? atof(argv[3]) : 3.0;
    std::vector<uint8_t> blob{0};
    blob.insert(blob.end(), root.begin(), root.end());

    // First verifications: a fresh store each time; only the verification is timed.
    double first = 0;
    uint32_t firstCount = 0, firstRsa = 0;
    for (double start = now(); now() - start < seconds;) {
        CertStore* store = newStore(blob);
        if (!store) return 1;
        uint32_t rsa = rsaOperationCount();
        double t0 = now();
        int ok = verifyOnce(store, signature);
        first += now() - t0;
        firstRsa = rsaOperationCount() - rsa;
        delete store;
        if (ok != 1) {
            fprintf(stderr, "the signature is not trusted\n");
            return 1;
        }
        ++firstCount;
    }

    CertStore* store = newStore(blob);
    if (!store || verifyOnce(store, signature) != 1) return 1;
    uint32_t repeatCount = 0, rsa = rsaOperationCount();
    double start = now();
    while (now() - start < seconds) {
        if (verifyOnce(store, signature) != 1) return 1;
        ++repeatCount;
    }
    double repeat = now() - start;
    uint32_t repeatRsa = (rsaOperationCount() - rsa) / repeatCount;
    delete store;

    uint32_t decodeCount = 0;
    start = now();
    while (now() - start < seconds / 3) {
        verifyOnce(nullptr, signature);
        ++decodeCount;
    }
    double decode = now() - start;

    // One RSA verification of the integrity library: the root's signature over itself.
    CertSource rootSource{static_cast<uint32_t>(root.size()), root.data()};
    CertList rootList;
    if (!decodeCertList(1, &rootSource, &rootList)) return 1;
    DerBlob bits = contentsOf(rootList.envelopes[0].signature);
    DerBlob value{bits.cb - 1, bits.pb + 1};
    DigestPtr digest = createDigest(DigestSha1);
    digest->update(rootList.envelopes[0].toBeSigned.pb, rootList.envelopes[0].toBeSigned.cb);
    digest->finish();
    uint32_t rsaCount = 0;
    start = now();
    while (now() - start < seconds) {
        if (!verifyRsaSignature(digest.get(), &value, &rootList.certs[0]->subjectPublicKey)) return 1;
        ++rsaCount;
    }
    double rsaTime = now() - start;

    printf("first_us %.2f\nfirst_rsa %u\nrepeat_us %.2f\nrepeat_rsa %u\nrsa_us %.2f\ndecode_us %.2f\n",
           first / firstCount * 1e6, firstRsa, repeat / repeatCount * 1e6, repeatRsa, rsaTime / rsaCount * 1e6,
           decode / decodeCount * 1e6);
    return 0;
}
