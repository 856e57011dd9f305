// The DSA signature check under the test keys: an openssl signature (dsa_vectors.txt) with any byte of
// its digest or of r || s changed never verifies, and hostile digests and signatures of any length
// are refused without a fault. (The signed-file checks around it digest a range and call this.)
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "integrity/dsa_math.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::integrity;
using Bytes = std::vector<uint8_t>;

namespace {

// Hex text to bytes; an odd count of digits has a leading zero digit.
Bytes unhex(const std::string& text) {
    const std::string even = text.size() % 2 ? "0" + text : text;
    Bytes out;
    for (size_t i = 0; i < even.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(even.substr(i, 2), nullptr, 16)));
    return out;
}

struct Key {
    Bytes p, q, g, y;
    DsaPublicKey view() const { return {p.data(), p.size(), q.data(), q.size(), g.data(), g.size(), y.data(), y.size()}; }
};

struct Signed {
    const Key* key;
    Bytes digest, signature;
};

struct Vectors {
    std::map<std::string, Key> keys;
    std::vector<Signed> sigs;
    Vectors() {
        std::ifstream in(std::string(KDRFUZZ_TOP) + "/integrity/tests/data/dsa_vectors.txt");
        std::string line;
        std::vector<std::pair<std::string, Signed>> pending;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string kind, name, a, b, c, d;
            f >> kind >> name >> a >> b >> c >> d;
            if (kind == "key") keys[name] = {unhex(a), unhex(b), unhex(c), unhex(d)};
            if (kind == "sig") pending.push_back({name, Signed{nullptr, unhex(a), unhex(b)}});
        }
        for (auto& [name, s] : pending) {
            s.key = &keys.at(name);
            sigs.push_back(s);
        }
        KDRFUZZ_CHECK(sigs.size() >= 40);
        // Unchanged, every one verifies: otherwise the changed ones would prove nothing.
        for (const Signed& s : sigs)
            KDRFUZZ_CHECK(dsaVerifyDigest(s.key->view(), s.digest.data(), s.digest.size(), s.signature.data(),
                                          s.signature.size()));
    }
};

const Vectors& vectors() {
    static const Vectors v;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 12) return 0;
    const Vectors& v = vectors();
    kdrfuzz::Input in(data, size);
    const Signed& s = v.sigs[in.byte() % v.sigs.size()];
    const uint8_t mode = in.byte();

    if (mode & 1) {
        // Hostile digest and signature, each exactly as long as told.
        const Bytes digest = in.bytes(in.byte());
        const Bytes signature = in.rest();
        auto d = kdrfuzz::exactCopy(digest), sig = kdrfuzz::exactCopy(signature);
        const bool ok = dsaVerifyDigest(s.key->view(), d.get(), digest.size(), sig.get(), signature.size());
        // A signature has r and s as long as q each.
        if (ok) KDRFUZZ_CHECK(signature.size() == 2 * s.key->q.size());
        KDRFUZZ_CHECK(dsaVerifyDigest(s.key->view(), d.get(), digest.size(), sig.get(), signature.size()) == ok);
        return 0;
    }

    // Changes inside the digest or r || s of a good signature.
    Bytes digest = s.digest, signature = s.signature;
    const size_t span = digest.size() + signature.size();
    for (int k = 0; k < 4 && in.left() >= 3; ++k) {
        const size_t where = (in.byte() | in.byte() << 8) % span;
        const uint8_t flip = in.byte();
        if (where < digest.size())
            digest[where] ^= flip;
        else
            signature[where - digest.size()] ^= flip;
    }
    if (digest == s.digest && signature == s.signature) return 0;
    auto d = kdrfuzz::exactCopy(digest), sig = kdrfuzz::exactCopy(signature);
    KDRFUZZ_CHECK(!dsaVerifyDigest(s.key->view(), d.get(), digest.size(), sig.get(), signature.size()));
    return 0;
}
