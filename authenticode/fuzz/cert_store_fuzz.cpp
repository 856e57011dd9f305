// The certificate-store blob parser and the signer-trust check.
//
// Mode 0: hostile bytes as a stored-certificates blob. Every parsed entry points into the blob, and a
// known-good signed message is trusted only when the blob holds the test root among its roots.
// Mode 1: hostile bytes as a signed message judged against a store of the committed test root: no
// crash, and the details readers keep to their buffers.
// Mode 2: a known-good signed fixture with bytes changed only inside what its signatures cover (the
// signed content, the authenticated attributes, the signature value, the signer's and the
// intermediate's to-be-signed certificates). It must never be trusted, even in a store whose caches
// have just seen the unchanged fixture trusted.
#include <stdio.h>

#include <algorithm>
#include <string>

#include "authenticode/cert_store.h"
#include "authenticode/tests/decoded_message.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::auth;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes readFixture(const char* name) {
    const std::string path = std::string(KDRFUZZ_TOP) + "/authenticode/tests/data/" + name;
    Bytes out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
        fclose(f);
    }
    KDRFUZZ_CHECK(!out.empty());
    return out;
}

using Message = authtest::DecodedMessage;

struct Range {
    size_t start, length;
};

// A fixture and the byte ranges of it that a signature covers.
struct Fixture {
    Bytes bytes;
    std::vector<Range> signedRanges;
    size_t signedBytes = 0;

    void cover(const uint8_t* part, size_t length, size_t skip = 0) {
        KDRFUZZ_CHECK(length > skip);
        auto at = std::search(bytes.begin(), bytes.end(), part, part + length);
        KDRFUZZ_CHECK(at != bytes.end());
        signedRanges.push_back(Range{static_cast<size_t>(at - bytes.begin()) + skip, length - skip});
        signedBytes += length - skip;
    }
    size_t position(size_t k) const {
        k %= signedBytes;
        for (const Range& r : signedRanges) {
            if (k < r.length) return r.start + k;
            k -= r.length;
        }
        return 0;
    }
};

struct Setup {
    Bytes root = readFixture("root.der");
    Bytes rootBlob;
    std::vector<Fixture> fixtures;
    DerPtr<CertInfo> rootInfo;

    Setup() {
        rootBlob.push_back(0);
        rootBlob.insert(rootBlob.end(), root.begin(), root.end());
        auto envelope = decodeAllocated<CertEnvelope>(decodeCertEnvelope, root.data(), static_cast<uint32_t>(root.size()),
                                                      DerDecodeShareInput);
        KDRFUZZ_CHECK(envelope);
        rootInfo = decodeAllocated<CertInfo>(decodeCertInfo, envelope->toBeSigned.pb, envelope->toBeSigned.cb);
        KDRFUZZ_CHECK(rootInfo);
        for (const char* name : {"signed_sha1.p7", "tiny_signed.sig", "signed_noattr.p7", "signed_sha1_ts.p7", "signed_md5.p7"})
            fixtures.push_back(load(name));
    }

    Fixture load(const char* name) {
        Fixture f{readFixture(name)};
        Message m;
        KDRFUZZ_CHECK(m.decode(f.bytes.data(), static_cast<uint32_t>(f.bytes.size())));
        // The unchanged fixture is trusted: otherwise the mutations would prove nothing.
        CertStore* store = nullptr;
        KDRFUZZ_CHECK(createCertStore(&store, rootBlob.data(), static_cast<uint32_t>(rootBlob.size())) == 0);
        KDRFUZZ_CHECK(m.judge(*store) == 1);
        delete store;
        f.cover(m.content.pb, m.content.cb);
        // The attributes are digested with their implicit tag replaced: the tag octet is not covered.
        if (m.signer->authAttributes.pb) f.cover(m.signer->authAttributes.pb, m.signer->authAttributes.cb, 1);
        f.cover(m.signer->encryptedDigest.pb, m.signer->encryptedDigest.cb);
        // The signer's chain below the root, from the message (the root's copy in the message speaks for
        // nothing; other certificates, such as a time stamper's, take no part in the verdict).
        const CertInfo* link = nullptr;
        for (uint32_t k = 0; k < m.certs.count && !link; ++k)
            if (sameBlob(m.certs.certs[k]->issuer, m.signer->signer.issuer) &&
                sameBlob(m.certs.certs[k]->serialNumber, m.signer->signer.serialNumber))
                link = m.certs.certs[k];
        KDRFUZZ_CHECK(link);
        for (uint32_t depth = 0; link && !sameName(*link, *rootInfo) && depth < m.certs.count; ++depth) {
            const CertInfo* issuer = nullptr;
            for (uint32_t k = 0; k < m.certs.count; ++k) {
                if (m.certs.certs[k] == link) {
                    const DerBlob& tbs = m.certs.envelopes[k].toBeSigned;
                    f.cover(tbs.pb, tbs.cb);
                }
                if (sameBlob(m.certs.certs[k]->subject, link->issuer)) issuer = m.certs.certs[k];
            }
            link = issuer;
        }
        return f;
    }

    static bool sameBlob(const DerBlob& a, const DerBlob& b) { return a.cb == b.cb && memcmp(a.pb, b.pb, a.cb) == 0; }
    static bool sameName(const CertInfo& a, const CertInfo& b) { return sameBlob(a.subject, b.subject); }
    bool holdsRoot(const CertStore& store) const {
        for (uint32_t k = 0; k < store.roots.count; ++k) {
            const CertInfo& c = *store.roots.certs[k];
            const DerBitBlob &x = c.subjectPublicKey.publicKey, &y = rootInfo->subjectPublicKey.publicKey;
            if (sameName(c, *rootInfo) && x.cb == y.cb && memcmp(x.pb, y.pb, x.cb) == 0) return true;
        }
        return false;
    }
};

const Setup& setup() {
    static const Setup s;
    return s;
}

void checkList(const CertList& list, const uint8_t* blob, size_t size) {
    for (uint32_t k = 0; k < list.count; ++k) {
        KDRFUZZ_CHECK(list.certs[k]);
        const CertEnvelope& e = list.envelopes[k];
        KDRFUZZ_CHECK(kdrfuzz::inside(e.toBeSigned.pb, e.toBeSigned.cb, blob, size));
        KDRFUZZ_CHECK(kdrfuzz::inside(e.signature.pb, e.signature.cb, blob, size));
        KDRFUZZ_CHECK(kdrfuzz::inside(e.signatureAlgorithm.pb, e.signatureAlgorithm.cb, blob, size));
        // The type octet sits right before the certificate.
        KDRFUZZ_CHECK(e.toBeSigned.pb > blob);
    }
}

// Texts written by the trust check or the details readers end inside their capacity.
struct Outputs {
    wchar_t issuer[8], subject[3], program[5], more[1];
    KdrCalendarTime time;
    SignerOutputs view() {
        for (auto* b : {issuer, subject, program, more}) b[0] = 0x7777;
        return SignerOutputs{issuer, 8, subject, 3, &time, program, 5, more, 1};
    }
    void check() const {
        KDRFUZZ_CHECK(issuer[0] == 0x7777 || wcsnlen(issuer, 8) < 8);
        KDRFUZZ_CHECK(subject[0] == 0x7777 || wcsnlen(subject, 3) < 3);
        KDRFUZZ_CHECK(program[0] == 0x7777 || wcsnlen(program, 5) < 5);
        KDRFUZZ_CHECK(more[0] == 0x7777 || more[0] == 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    const Setup& s = setup();
    kdrfuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const Fixture& fixture = s.fixtures[(mode >> 2) % s.fixtures.size()];

    if ((mode & 3) == 0) {
        const Bytes body = in.rest();
        auto blob = kdrfuzz::exactCopy(body);
        CertStore* store = nullptr;
        const uint32_t rc = createCertStore(&store, body.empty() ? nullptr : blob.get(), static_cast<uint32_t>(body.size()));
        KDRFUZZ_CHECK(rc == 0 || rc == 13);
        KDRFUZZ_CHECK(store);
        for (uint32_t kind = 0; kind < 3; ++kind) checkList(store->list(kind), blob.get(), body.size());
        Bytes copy = fixture.bytes;
        Message m;
        KDRFUZZ_CHECK(m.decode(copy.data(), static_cast<uint32_t>(copy.size())));
        Outputs out;
        if (m.judge(*store, out.view()) == 1) KDRFUZZ_CHECK(s.holdsRoot(*store));
        out.check();
        delete store;
        return 0;
    }

    CertStore* store = nullptr;
    KDRFUZZ_CHECK(createCertStore(&store, s.rootBlob.data(), static_cast<uint32_t>(s.rootBlob.size())) == 0);
    std::unique_ptr<CertStore> owner(store);

    if ((mode & 3) == 1) {
        const Bytes body = in.rest();
        auto bytes = kdrfuzz::exactCopy(body);
        Message m;
        if (!m.decode(bytes.get(), static_cast<uint32_t>(body.size()))) return 0;
        Outputs out;
        const int verdict = m.judge(*store, out.view());
        KDRFUZZ_CHECK(verdict == 0 || verdict == 1);
        out.check();
        Outputs details;
        readSignerDetails(m.certs, *m.signer, details.view());
        details.check();
        // The same message again, now with the caches filled, judges the same.
        KDRFUZZ_CHECK(m.judge(*store) == verdict);
        return 0;
    }

    // Mode 2 and 3: changed bytes inside the signed ranges (mode 3 on a store that first trusted the
    // unchanged fixture, so that its caches hold the fixture's certificate links).
    if ((mode & 3) == 3) {
        Bytes good = fixture.bytes;
        Message m;
        KDRFUZZ_CHECK(m.decode(good.data(), static_cast<uint32_t>(good.size())));
        KDRFUZZ_CHECK(m.judge(*store) == 1);
    }
    Bytes changed = fixture.bytes;
    bool any = false;
    for (int k = 0; k < 4 && in.left() >= 4; ++k) {
        const uint32_t where = in.u32() & 0xFFFFFF;
        const uint8_t flip = in.byte();
        if (!flip) continue;
        changed[fixture.position(where)] ^= flip;
        any = true;
    }
    if (!any || changed == fixture.bytes) return 0;
    auto bytes = kdrfuzz::exactCopy(changed);
    Message m;
    if (!m.decode(bytes.get(), static_cast<uint32_t>(changed.size()))) return 0;
    KDRFUZZ_CHECK(m.judge(*store) != 1);
    return 0;
}
