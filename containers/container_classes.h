// The four container classes behind createContainer. Each knows where its kind of file keeps the
// Authenticode signature and which bytes the signature's digest covers.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "containers/compound_file.h"
#include "containers/signed_container.h"

namespace kdr::containers {

// Fields of a PE image that both the digest and the certificate-table walk need.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kPeHeaderOffsetField = 0x3C;
constexpr uint32_t kPeHeaderBytes = 264;
// The PE header test of the detection: its offset + this must stay below the file size.
constexpr uint32_t kPeHeaderMinimum = 248;
constexpr uint32_t kPeChecksumField = 88;  // from the PE header
constexpr uint32_t kPe32CertificateEntry = 152;
constexpr uint32_t kPe32PlusCertificateEntry = 168;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxCertificateEntries = 100;
constexpr uint32_t kMinCertificateEntry = 11;
constexpr uint16_t kCertificateTypePkcs7 = 2;

// Cabinet header fields.
constexpr uint32_t kCabHeaderSize = 36;
constexpr uint32_t kCabSizeField = 8;
constexpr uint32_t kCabFlagsField = 30;
constexpr uint16_t kCabReservePresent = 0x0004;
constexpr uint32_t kCabReserveSizeField = 36;
constexpr uint32_t kCabReserveStart = 40;
constexpr uint16_t kCabSignatureDescriptor = 16;  // K: the reserve names the blob's offset and length

// The stream of an installer database that holds its signature: U+0005 "DigitalSignature" with the
// terminating zero unit, as UTF-16LE name bytes.
inline constexpr char kDigitalSignatureName[] = "\x05\0D\0i\0g\0i\0t\0a\0l\0S\0i\0g\0n\0a\0t\0u\0r\0e\0\0\0";
constexpr uint32_t kDigitalSignatureNameBytes = 36;
static_assert(sizeof kDigitalSignatureName == kDigitalSignatureNameBytes + 1);
inline bool isDigitalSignatureName(const CompoundName& name) {
    return name.size() == kDigitalSignatureNameBytes && memcmp(name.data(), kDigitalSignatureName, kDigitalSignatureNameBytes) == 0;
}

class PeContainer final : public SignedContainer {
public:
    int checkSignature() override;
    int hashContent() override;
};

class CabContainer final : public SignedContainer {
public:
    int checkSignature() override;
    int hashContent() override;
};

class MsiContainer final : public SignedContainer {
public:
    int checkSignature() override;
    int hashContent() override;

    // Opens and parses the compound-file reader over the file (checkSignature does this; the
    // digest tests call it to hash the storage tree). False when the file is no compound file.
    bool openCompound();
    void releaseCompound() { compound.reset(); }

    CompoundFilePtr compound;  // open only during checkSignature

private:
    int hashStorage(uint32_t index, uint32_t* total, ShelfVector<bool>& reached, uint32_t depth);
    int hashStream(uint32_t index);
};

class FlatContainer final : public SignedContainer {
public:
    int checkSignature() override;
    int hashContent() override;
};

// The Authenticode digest of file under digest (any kind), as the signature check computes it: the
// container of the detected kind hashes its signed content, an installer database its storage tree.
// Begins and ends one level of direct access itself. 1 with *kind and the digest bytes in *out.
int computeContainerDigest(CGenericFile* file, kdr::auth::DigestPtr digest, uint32_t* kind, std::vector<uint8_t>* out);

}  // namespace kdr::containers
