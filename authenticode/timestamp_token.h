// RFC 3161 time-stamp tokens carried as counter-signatures: the unauthenticated attribute
// 1.3.6.1.4.1.311.3.3.1 of a signer holds a whole ContentInfo whose signed data signs a TSTInfo, and
// the TSTInfo's message imprint is the digest of that signer's encrypted digest. Only the modern rules
// read them.
#pragma once

#include <stdint.h>

#include "authenticode/cert_store.h"

namespace kdr::auth {

namespace oid {
inline constexpr char timeStampToken[] = "1.3.6.1.4.1.311.3.3.1";
inline constexpr char tstInfo[] = "1.2.840.113549.1.9.16.1.4";
}  // namespace oid

// The fields of a TSTInfo the verification uses; accuracy, ordering, nonce, TSA name and extensions
// are read over.
struct TstInfo {
    uint32_t version;
    char* policy;
    DigestInfo messageImprint;
    DerBlob serialNumber;  // little-endian
    FileTime genTime;
};

// DerDecodeRoutine contract; genTime must be a DER GeneralizedTime in UTC with seconds
// ("YYYYMMDDhhmmss[.f...]Z"), fractions beyond milliseconds dropped.
bool decodeTstInfo(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed);

enum class StampVerdict : uint32_t {
    Holds,
    Malformed,    // the token, its TSTInfo or its certificates do not decode, or a content type is wrong
    Imprint,      // the imprint is not the digest of the stamped signer's encrypted digest
    Signature,    // the token's signer does not verify over the TSTInfo
    Untrusted,    // the stamper's chain does not reach a trusted root, or holds a disallowed certificate
    Usage,        // the stamper or its chain does not allow time stamping
    Expired,      // a certificate of the stamper's chain was not valid at genTime
    Unsupported,  // a digest, signature or key algorithm without a check
};

// The first token among a signer's unauthenticated attributes (its first value's whole encoding), or an
// empty blob.
DerBlob findTimeStampToken(const DerArray& unauthAttributes);

// Verifies `token` as the time stamp of `stamped`. The stamper's certificate must come with the token;
// its chain may also use the store's intermediates. On Holds, genTime goes to *time and *calendar.
StampVerdict verifyTimeStampToken(CertStore& store, const uint8_t* token, uint32_t length, const SignerInfo& stamped,
                                  uint64_t* time, KdrCalendarTime* calendar);

}  // namespace kdr::auth
