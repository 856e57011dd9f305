// Records of PKCS#7 signed data, X.509 certificates, catalog trust lists and Authenticode attributes,
// their decoders (tables over the DER walkers) and the extraction steps the trust check needs.
#pragma once

#include <memory>

#include "authenticode/der.h"

namespace kdr::auth {

struct AlgorithmId {
    char* oid;
    DerBlob parameters;
};

struct PublicKeyInfo {
    AlgorithmId algorithm;
    DerBitBlob publicKey;
};

struct Extension {
    char* oid;
    uint32_t critical;
    DerBlob value;
};

struct CertInfo {
    uint32_t version;
    DerBlob serialNumber;  // little-endian
    AlgorithmId signatureAlgorithm;
    DerBlob issuer;  // whole Name encoding
    FileTime notBefore;
    FileTime notAfter;
    DerBlob subject;
    PublicKeyInfo subjectPublicKey;
    DerBitBlob issuerUniqueId;
    DerBitBlob subjectUniqueId;
    DerArray extensions;  // of Extension
};

struct CertEnvelope {
    DerBlob toBeSigned;
    DerBlob signatureAlgorithm;
    DerBlob signature;  // whole BIT STRING encoding
};

struct Attribute {
    char* type;
    DerArray values;  // of DerBlob, each a whole encoding
};

enum : uint32_t { SignerIdIssuerSerial = 1, SignerIdKeyId = 2 };

struct SignerId {
    uint32_t kind;
    DerBlob issuer;        // the key identifier for kind 2
    DerBlob serialNumber;  // little-endian
};

struct SignerInfo {
    uint32_t version;
    SignerId signer;
    AlgorithmId digestAlgorithm;
    AlgorithmId digestEncryptionAlgorithm;
    DerBlob encryptedDigest;
    DerBlob authAttributes;  // whole encoding including the [0] header
    DerArray unauthAttributes;  // of Attribute
};

struct ContentInfo {
    char* contentType;
    DerBlob content;  // whole encoding inside the [0] wrapper
};

struct SignedData {
    uint32_t version;
    DerArray certificates;  // of DerBlob
    DerArray crls;          // of DerBlob
    ContentInfo content;
    DerArray signerInfos;  // of SignerInfo
};

struct AuthenticodeSignedData {
    uint32_t version;
    AlgorithmId digestAlgorithm;
    DerBlob content;  // whole ContentInfo encoding
    DerArray certificates;
    DerArray signerInfos;
};

struct DigestInfo {
    AlgorithmId digestAlgorithm;
    DerBlob digest;
};

struct IndirectData {
    Attribute data;
    AlgorithmId digestAlgorithm;
    DerBlob digest;
};

struct OpusInfo {
    wchar_t* programName;
    SpcLink* moreInfo;
    SpcLink* publisher;
};

struct CtlEntry {
    DerBlob subjectId;
    DerArray attributes;  // of Attribute
};

struct Ctl {
    uint32_t version;
    DerArray subjectUsage;
    DerBlob listId;
    DerBlob sequenceNumber;
    FileTime thisUpdate;
    FileTime nextUpdate;
    AlgorithmId subjectAlgorithm;
    DerArray entries;  // of CtlEntry
    DerArray extensions;
};

struct RdnAttr {
    char* type;
    NameValue value;
};

// Object identifiers the verification compares.
namespace oid {
inline constexpr char signedData[] = "1.2.840.113549.1.7.2";
inline constexpr char data[] = "1.2.840.113549.1.7.1";
inline constexpr char contentType[] = "1.2.840.113549.1.9.3";
inline constexpr char messageDigest[] = "1.2.840.113549.1.9.4";
inline constexpr char signingTime[] = "1.2.840.113549.1.9.5";
inline constexpr char counterSignature[] = "1.2.840.113549.1.9.6";
inline constexpr char indirectData[] = "1.3.6.1.4.1.311.2.1.4";
inline constexpr char opusInfo[] = "1.3.6.1.4.1.311.2.1.12";
inline constexpr char extendedKeyUsage[] = "2.5.29.37";
inline constexpr char basicConstraints[] = "2.5.29.19";
inline constexpr char keyUsage[] = "2.5.29.15";
inline constexpr char anyExtendedKeyUsage[] = "2.5.29.37.0";
inline constexpr char codeSigning[] = "1.3.6.1.5.5.7.3.3";
inline constexpr char timeStamping[] = "1.3.6.1.5.5.7.3.8";
inline constexpr char lifetimeSigning[] = "1.3.6.1.4.1.311.10.3.13";
inline constexpr char commonName[] = "2.5.4.3";
inline constexpr char organizationalUnit[] = "2.5.4.11";
inline constexpr char organization[] = "2.5.4.10";
inline constexpr char email[] = "1.2.840.113549.1.9.1";
}  // namespace oid

// Usage flags of a certificate's extended key usage list.
enum : uint32_t {
    UsageListPresent = 1,
    UsageCodeSigning = 2,
    UsageTimeStamping = 4,
    UsageLifetimeSigning = 8,
    UsageAny = 16,  // anyExtendedKeyUsage: an authority that restricts nothing
};

// Inputs beyond this are refused before decoding.
constexpr uint32_t MaxSignedInput = 0x2000000;

struct DerFreeDeleter {
    void operator()(void* block) const { derFree(block); }
};
template <class T>
using DerPtr = std::unique_ptr<T, DerFreeDeleter>;

// Structure routines (DerDecodeRoutine contract).
bool decodeAlgorithmId(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodePublicKeyInfo(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeExtension(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeExtensions(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeExplicitExtensions(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeValidity(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeCertInfo(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeCertEnvelope(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeAttribute(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeAttributes(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeSignerId(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeSignerInfo(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeSignerInfos(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeContentInfo(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeSignedData(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeAuthenticodeSignedData(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeDigestInfo(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeIndirectDigest(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeIndirectData(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeOpusInfo(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeCtl(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeCtlEntry(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeCtlEntries(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeRdnAttr(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeRdn(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeName(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);
bool decodeUsageList(const uint8_t*, uint32_t, uint32_t, void*, uint32_t*, uint32_t*);

// Decodes with DerDecodeAllocate into an owned block of type T; null on failure.
template <class T>
DerPtr<T> decodeAllocated(DerDecodeRoutine routine, const uint8_t* in, uint32_t length, uint32_t flags = 0) {
    void* block = nullptr;
    uint32_t size = 0;
    if (!in || !routine(in, length, flags | DerDecodeAllocate, &block, &size, nullptr)) return nullptr;
    return DerPtr<T>(static_cast<T*>(block));
}

// A catalog file's signed data (inputs over 32 MiB refused).
DerPtr<SignedData> parseCatalogSignedData(const uint8_t* bytes, uint32_t length);
// The catalog's trust list in an allocated buffer; its size in *size.
DerPtr<Ctl> decodeCatalogCtl(const SignedData& signedData, uint32_t* size);

// The decoded parts of an embedded signature.
struct EmbeddedSignature {
    DerPtr<ContentInfo> outer;
    DerPtr<AuthenticodeSignedData> signedData;
    DerPtr<ContentInfo> inner;   // the signed content
    DerPtr<DigestInfo> digest;   // only when requested
};
bool parseEmbeddedSignature(const uint8_t* bytes, uint32_t length, bool wantDigest, EmbeddedSignature* out);

DerPtr<SignerInfo> findCounterSignature(const DerArray& unauthAttributes);
DerPtr<DerArray> decodeAuthAttributes(const SignerInfo& signer);
// The one attribute of `type` in a decoded attribute list; null when there is none, or more than one
// (which is ambiguous).
const Attribute* uniqueAttribute(const DerArray& attributes, const char* type);
bool readOpusInfo(const SignerInfo& signer, wchar_t* programName, uint32_t programCapacity, wchar_t* link,
                  uint32_t linkCapacity);
bool getUsageFlags(const CertInfo& cert, uint32_t* flags);
int nameDisplayText(const DerBlob& name, wchar_t* buffer, uint32_t capacity);

// Copies a wide text of `length` characters into a caller's buffer: at most `capacity` characters,
// the last forced to NUL; a capacity of 0 writes nothing.
void copyText(wchar_t* buffer, uint32_t capacity, const wchar_t* text, uint32_t length);

}  // namespace kdr::auth
