// The container rules on hostile files: the digest of a PE image or cabinet is made of exactly the
// byte ranges the format names (computed here separately), the installer-database digest feeds no
// more than the file holds, and the signature blob handed to the verifier is the one the file names,
// copied from inside the file.
#include <string.h>

#include "containers/byte_order.h"
#include "containers/container_classes.h"
#include "containers/fuzz/native_stubs.h"
#include "containers/fuzz/strict_cfb.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::containers;

namespace {

std::vector<uint8_t> range(const std::vector<uint8_t>& file, uint64_t from, uint64_t to) {
    KDRFUZZ_CHECK(from <= to && to <= file.size());
    return std::vector<uint8_t>(file.begin() + from, file.begin() + to);
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::unique_ptr<SignedContainer> container(uint32_t kind, ByteSource& source, uint32_t flags) {
    std::unique_ptr<SignedContainer> c(createContainer(kind));
    KDRFUZZ_CHECK(c);
    c->input = &source;
    c->fileSize = static_cast<uint32_t>(source.size());
    c->state = ContextReady;
    c->flags = flags;
    c->digestObject = kdr::auth::createDigest(kdr::auth::DigestSha1);
    return c;
}

const std::vector<uint8_t>& fedBytes(SignedContainer& c) { return static_cast<kdrfuzz::RecordingDigest&>(*c.digestObject).fed; }

// The PE image digest by its definition, for a file whose hashContent succeeded.
std::vector<uint8_t> peDigestBytes(const std::vector<uint8_t>& f) {
    const uint64_t e = le32(&f[kPeHeaderOffsetField]);
    const uint64_t entry = e + (le16(&f[e + 24]) == kPe32Magic ? kPe32CertificateEntry : kPe32PlusCertificateEntry);
    const uint64_t t = le32(&f[entry]), n = le32(&f[entry + 4]);
    std::vector<uint8_t> out = range(f, 0, e + kPeChecksumField);
    append(out, range(f, e + kPeChecksumField + 4, entry));
    append(out, range(f, entry + 8, n ? t : f.size()));
    if (f.size() % 8) out.resize(out.size() + 8 - f.size() % 8, 0);
    return out;
}

// The cabinet digest by its definition, for a file whose hashContent succeeded.
std::vector<uint8_t> cabDigestBytes(const std::vector<uint8_t>& f) {
    const uint32_t cabinetSize = le32(&f[kCabSizeField]);
    std::vector<uint8_t> out = range(f, 0, 4);
    append(out, range(f, 8, kCabHeaderSize));
    uint64_t body = kCabHeaderSize;
    if (le16(&f[kCabFlagsField]) & kCabReservePresent) {
        const uint32_t r = le16(&f[kCabReserveSizeField]);
        if (r >= 4) {
            const uint32_t l = le16(&f[kCabReserveStart]);
            append(out, range(f, kCabReserveStart, kCabReserveStart + 2));
            append(out, range(f, kCabReserveStart + 4, kCabReserveStart + 4 + l));
        }
        body = kCabReserveStart + r;
    }
    append(out, range(f, body, cabinetSize));
    return out;
}

// Where the file says its first signature blob lies, or false.
bool namedBlob(uint32_t kind, const std::vector<uint8_t>& f, uint64_t* offset, uint64_t* length) {
    if (kind == KindPe) {
        const uint64_t e = le32(&f[kPeHeaderOffsetField]);
        const uint64_t entry = e + (le16(&f[e + 24]) == kPe32Magic ? kPe32CertificateEntry : kPe32PlusCertificateEntry);
        const uint64_t t = le32(&f[entry]);
        if (t + 8 > f.size()) return false;
        *offset = t + 8;
        *length = le32(&f[t]) - 8;
        return true;
    }
    if (kind == KindCab) {
        *offset = le32(&f[kCabSizeField]);
        *length = f.size() - *offset;
        if ((le16(&f[kCabFlagsField]) & kCabReservePresent) && le16(&f[kCabReserveSizeField]) >= 4 &&
            le16(&f[kCabReserveStart + 2]) == kCabSignatureDescriptor) {
            const uint64_t at = kCabReserveStart + 4 + le16(&f[kCabReserveStart]);
            if (at + 8 > f.size()) return false;
            if (le32(&f[at + 4])) {
                *offset = le32(&f[at]);
                *length = le32(&f[at + 4]);
            }
        }
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    kdrfuzz::Input in(data, size);
    // The first byte: bit 0 asks for the catalog lookup first, bit 1 makes the verifier say "valid".
    const uint8_t control = in.byte();
    std::vector<uint8_t> file = in.rest();
    auto copy = kdrfuzz::exactCopy(file);
    MemoryByteSource source(copy.get(), file.size());
    uint32_t kind = 99;
    KDRFUZZ_CHECK(detectKind(source, true, &kind));
    KDRFUZZ_CHECK(kind <= KindFlat);

    std::unique_ptr<SignedContainer> c = container(kind, source, FlagVerifyEmbedded);
    int hashed;
    if (kind == KindMsi) {
        auto* msi = static_cast<MsiContainer*>(c.get());
        hashed = msi->openCompound() ? msi->hashContent() : 0;
        // A storage tree feeds at most its streams and a class identifier per storage and the root.
        if (hashed) KDRFUZZ_CHECK(fedBytes(*c).size() <= uint64_t(file.size()) * 2 + 16);
    } else {
        hashed = c->hashContent();
    }
    if (hashed) {
        const std::vector<uint8_t>& fed = fedBytes(*c);
        if (kind == KindPe) KDRFUZZ_CHECK(fed == peDigestBytes(file));
        if (kind == KindCab) KDRFUZZ_CHECK(fed == cabDigestBytes(file));
        if (kind == KindFlat) KDRFUZZ_CHECK(fed == file);
    }

    kdrfuzz::VerifierCalls& calls = kdrfuzz::verifierCalls();
    calls = {};
    calls.answer = control & 2 ? 1 : 0;
    c = container(kind, source, FlagVerifyEmbedded | (control & 1 ? FlagCatalog : 0));
    const int result = c->checkSignature();
    KDRFUZZ_CHECK(result == 0 || result == 1);
    // "Valid" only from the verifier.
    if (result) KDRFUZZ_CHECK(calls.answer && !calls.blobs.empty());
    KDRFUZZ_CHECK(calls.blobs.size() <= kMaxCertificateEntries);
    uint64_t offset, length;
    if (!calls.blobs.empty() && namedBlob(kind, file, &offset, &length)) {
        KDRFUZZ_CHECK(offset <= file.size() && length <= file.size() - offset);
        KDRFUZZ_CHECK(calls.blobs[0] == range(file, offset, offset + length));
    }
    // An installer database's blob is the bytes of one of its signature streams (when each of them
    // reads strictly).
    kdrfuzz::Strict strict{copy.get(), file.size()};
    if (kind == KindMsi && !calls.blobs.empty() && strict.read()) {
        bool found = false, allRead = true;
        std::vector<uint8_t> bytes;
        for (size_t k = 0; k < strict.directory.size() / 128; ++k) {
            const uint8_t* e = &strict.directory[k * 128];
            if (e[66] != ObjectStream || le16(e + 64) != kDigitalSignatureNameBytes ||
                memcmp(e, kDigitalSignatureName, kDigitalSignatureNameBytes) != 0)
                continue;
            if (!strict.stream(le32(e + 116), le32(e + 120), bytes)) allRead = false;
            else if (bytes == calls.blobs[0]) found = true;
        }
        KDRFUZZ_CHECK(found || !allRead);
    }
    return 0;
}
