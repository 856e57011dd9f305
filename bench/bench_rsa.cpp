// Timing of RSAPublicDecrypt, measured inside the process:
//   bench_rsa SECONDS BITS E_HEX N_HEX SIG_HEX   checks that the signature opens with the key, then
//                                                prints verify/s over about SECONDS seconds
#include "bench/bench_clock.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "kdrCmnIS.h"

namespace {

// Seconds.
double now() { return benchNowMs() / 1000.0; }

// Decodes two digits per byte, most significant first. An odd count gets a leading zero, so
// "10001" becomes 01 00 01; an empty string gives an empty vector.
std::vector<uint8_t> unhex(std::string s) {
    if (s.size() % 2) s = "0" + s;
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: bench_rsa SECONDS BITS E_HEX N_HEX SIG_HEX\n");
        return 2;
    }
    const double seconds = atof(argv[1]);
    const std::vector<uint8_t> e = unhex(argv[3]), n = unhex(argv[4]), sig = unhex(argv[5]);
    RsaPublicKey key;
    memset(&key, 0, sizeof key);
    key.bits = static_cast<uint16_t>(atoi(argv[2]));
    // This must come before the copies: a value longer than its field would make the offsets below
    // wrap around.
    if (e.size() > sizeof key.exponent || n.size() > sizeof key.modulus) return 2;
    // Both numbers are right-aligned in their fields, and the memset leaves zeros in front. A
    // three-byte exponent fills only the last three bytes.
    memcpy(key.exponent + sizeof key.exponent - e.size(), e.data(), e.size());
    memcpy(key.modulus + sizeof key.modulus - n.size(), n.data(), n.size());
    uint8_t out[512];
    uint32_t length = 0;
    uint32_t rc = RSAPublicDecrypt(out, &length, sig.data(), static_cast<uint32_t>(sig.size()), &key);
    if (rc) {
        fprintf(stderr, "the signature does not open with the key: %u\n", rc);
        return 1;
    }
    long count = 0;
    double start = now(), end;
    // The clock is read once per 20 calls, which keeps its cost out of the figure. At least one
    // batch runs, even for zero seconds, and only successful calls are counted.
    do {
        for (int i = 0; i < 20; ++i) {
            length = 0;
            count += RSAPublicDecrypt(out, &length, sig.data(), static_cast<uint32_t>(sig.size()), &key) == 0;
        }
        end = now();
    } while (end - start < seconds);
    printf("verify/s %.1f\n", count / (end - start));
    return 0;
}
