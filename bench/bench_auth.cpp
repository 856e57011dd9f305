// Decode-and-trust of one Authenticode signature blob: a first verification (fresh store, every
// certificate signature checked) and a repeat (links from the relation table), plus the cost of one
// RSA verification of the integrity library on the same key size.
//   bench_auth.exe SIGNATURE ROOT_DER [seconds]
// Prints, in microseconds per operation: each kind of verification with its RSA operations and its
// cost beside them ("*_beside_us", median), one RSA verification, and the decoding alone.
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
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

// Seconds.
double now() { return benchNowMs() / 1000.0; }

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

// Times single RSA verifications of the integrity library: the root's signature over itself.
struct RsaProbe {
    CertList root;
    DerBlob value{};
    DigestPtr digest;
    bool init(std::vector<uint8_t>& der) {
        CertSource source{static_cast<uint32_t>(der.size()), der.data()};
        if (!decodeCertList(1, &source, &root)) return false;
        DerBlob bits = contentsOf(root.envelopes[0].signature);
        value = DerBlob{bits.cb - 1, bits.pb + 1};
        digest = createDigest(DigestSha1);
        digest->update(root.envelopes[0].toBeSigned.pb, root.envelopes[0].toBeSigned.cb);
        return digest->finish() == 1;
    }
    double time(uint32_t count) {
        double t0 = now();
        for (uint32_t k = 0; k < count; ++k) verifyRsaSignature(digest.get(), &value, &root.certs[0]->subjectPublicKey);
        return now() - t0;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_auth SIGNATURE ROOT_DER [seconds]\n");
        return 2;
    }
    std::vector<uint8_t> signature = readAll(argv[1]), root = readAll(argv[2]);
    double seconds = argc > 3 ? atof(argv[3]) : 3.0;
    // A stored-certificates blob of one trusted root: type octet 0, then the certificate.
    std::vector<uint8_t> blob(root.size() + 1, 0);
    std::copy(root.begin(), root.end(), blob.begin() + 1);
    RsaProbe probe;
    if (!probe.init(root)) return 1;

    // Each verification is followed by as many timed RSA operations as it made, so that the cost
    // beside them is measured under the same conditions.
    struct Series {
        double total = 0, rsa = 0;
        uint32_t count = 0, rsaOps = 0;
        std::vector<double> beside;
    };
    auto measure = [&](Series& s, CertStore* shared) {
        for (double start = now(); now() - start < seconds;) {
            CertStore* store = shared ? shared : newStore(blob);
            if (!store) return false;
            uint32_t before = rsaOperationCount();
            double t0 = now();
            int ok = verifyOnce(store, signature);
            double t = now() - t0;
            uint32_t ops = rsaOperationCount() - before;
            if (!shared) delete store;
            if (ok != 1) return false;
            double r = probe.time(ops);
            s.total += t, s.rsa += r, s.rsaOps += ops, ++s.count;
            s.beside.push_back(t - r);
        }
        return s.count > 0;
    };
    Series first, repeat;
    if (!measure(first, nullptr)) {
        fprintf(stderr, "the signature is not trusted\n");
        return 1;
    }
    CertStore* store = newStore(blob);
    if (!store || verifyOnce(store, signature) != 1 || !measure(repeat, store)) return 1;
    delete store;

    uint32_t decodeCount = 0;
    double start = now();
    while (now() - start < seconds / 3) {
        verifyOnce(nullptr, signature);
        ++decodeCount;
    }
    double decode = now() - start;

    double rsaUs = (first.rsa + repeat.rsa) / (first.rsaOps + repeat.rsaOps) * 1e6;
    printf("first_us %.2f\nfirst_rsa %u\nfirst_beside_us %.2f\n", first.total / first.count * 1e6,
           first.rsaOps / first.count, median(first.beside) * 1e6);
    printf("repeat_us %.2f\nrepeat_rsa %u\nrepeat_beside_us %.2f\n", repeat.total / repeat.count * 1e6,
           repeat.rsaOps / repeat.count, median(repeat.beside) * 1e6);
    printf("rsa_us %.2f\ndecode_us %.2f\n", rsaUs, decode / decodeCount * 1e6);
    return 0;
}
