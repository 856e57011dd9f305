// Table-driven DER decoder (with BER indefinite lengths where they are allowed).
//
// Every routine follows one contract (DerDecodeRoutine): a sizing pass without output reports the
// bytes the result needs; a filling pass writes the fixed record at `out` and its variable data at
// the address the caller stored beforehand in the record's pointer field. With DerDecodeAllocate the
// routine allocates one block (containers::blockAlloc) for the whole result and stores it at *(void**)out.
// All input is hostile: every length is checked against the enclosing element and the buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kdr::auth {

constexpr uint32_t DerDecodeAllocate = 0x8000;
constexpr uint32_t DerDecodeShareInput = 0x0001;
constexpr uint32_t DerIndefiniteLength = 0xFFFFFFFFu;

struct DerBlob {
    uint32_t cb;
    uint8_t* pb;
};

struct DerBitBlob {
    uint32_t cb;
    uint8_t* pb;
    uint32_t unusedBits;
};

struct DerArray {
    uint32_t count;
    void* elements;
};

// Value kinds of a directory string.
enum : uint32_t {
    NameValueOctets = 2,
    NameValueNumeric = 3,
    NameValuePrintable = 4,
    NameValueTeletex = 5,
    NameValueVideotex = 6,
    NameValueIa5 = 7,
    NameValueGraphic = 8,
    NameValueVisible = 9,
    NameValueGeneral = 10,
    NameValueBmp = 12,
    NameValueUtf8 = 13,
};

struct NameValue {
    uint32_t kind;
    DerBlob value;
};

enum : uint32_t { SpcLinkUrl = 1, SpcLinkMoniker = 2, SpcLinkFile = 3 };

struct SpcLink {
    uint32_t kind;
    wchar_t* text;
};

// 100-ns intervals since 1601-01-01 UTC, kept as two halves so that records need only 4-byte
// alignment inside the extra area.
struct FileTime {
    uint32_t low;
    uint32_t high;
    uint64_t value() const { return (uint64_t(high) << 32) | low; }
    void set(uint64_t v) {
        low = static_cast<uint32_t>(v);
        high = static_cast<uint32_t>(v >> 32);
    }
};

using DerDecodeRoutine = bool (*)(const uint8_t* in, uint32_t available, uint32_t flags, void* out,
                                  uint32_t* size, uint32_t* consumed);

struct DerItem {
    uint8_t tag;  // 0: any identifier
    uint32_t fieldPosition;
    DerDecodeRoutine routine;  // null: the element is skipped
    uint32_t fixedSize;
    bool optional;
    bool hasPointer;
    uint32_t pointerPosition;
    uint32_t reportedSize;  // scratch of the sizing pass
};

struct DerArrayDesc {
    uint8_t tag;  // 0: any identifier
    DerDecodeRoutine routine;
    uint32_t elementSize;
    bool hasPointer;
    uint32_t pointerPosition;
};

// Header of the element at `in`: its content length (or DerIndefiniteLength) and header length.
// A definite element must lie within `available`.
bool derGetLength(const uint8_t* in, uint32_t available, uint32_t* length, uint32_t* headerLength);

// `extraStart` is where the variable data goes in a filling pass; null: right after the record.
bool derDecodeSequence(const uint8_t* in, uint32_t available, DerItem* items, uint32_t itemCount,
                       uint32_t flags, void* out, uint32_t* size, uint32_t* consumed, uint8_t* extraStart);
// `elementStart` is where the element records go in a filling pass; null: right after the DerArray.
bool derDecodeArray(const DerArrayDesc* desc, const uint8_t* in, uint32_t available, uint32_t flags,
                    void* out, uint32_t* size, uint32_t* consumed, uint8_t* elementStart);

bool derEnter(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size, uint32_t* consumed);
bool derSkip(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size, uint32_t* consumed);
bool derDecodeDerBlob(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed);
bool derDecodeAnyBlob(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed);
bool derDecodeOctets(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                     uint32_t* consumed);
bool derDecodeBits(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed);
bool derDecodeIntBlob(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed);
bool derDecodeInt(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                  uint32_t* consumed);
bool derDecodeUnsignedInt(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed);
bool derDecodeBool(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed);
bool derDecodeOid(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                  uint32_t* consumed);
bool derDecodeUtcTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                      uint32_t* consumed);
bool derDecodeGeneralizedTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out,
                              uint32_t* size, uint32_t* consumed);
bool derDecodeTime(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                   uint32_t* consumed);
bool derDecodeNameValue(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                        uint32_t* consumed);
bool derDecodeExplicitBmp(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed);
bool derDecodeExplicitSpcLink(const uint8_t* in, uint32_t available, uint32_t flags, void* out,
                              uint32_t* size, uint32_t* consumed);
bool derDecodeExplicitInt(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                          uint32_t* consumed);
// The result is the platform's public-key blob: a 20-byte header ("RSA1", bit length, exponent)
// followed by the modulus, least significant octet first.
bool derDecodeRsaPublicKey(const uint8_t* in, uint32_t available, uint32_t flags, void* out, uint32_t* size,
                           uint32_t* consumed);

constexpr uint32_t RsaKeyBlobHeader = 20;

// Results of the decoder are single blocks of containers::blockAlloc.
void derFree(void* block);

}  // namespace kdr::auth
