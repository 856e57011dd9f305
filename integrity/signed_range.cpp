#include "integrity/signed_range.h"

#include <string.h>

#include <memory>
#include <new>

#include "kdrbs/dsa.h"
#include "kdris/digest.h"

namespace kdr::integrity {

namespace {

// Hands the range to take(data, count) in order, piece by piece; false when a piece does not read.
template <class Take>
bool eachPiece(ByteSource& range, uint32_t length, uint32_t piece, Take&& take) {
    if (length == 0) return true;
    if (piece == 0) piece = kRangePiece;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[piece]);
    if (!buffer) return false;
    for (uint32_t done = 0; done < length;) {
        const uint32_t wanted = length - done < piece ? length - done : piece;
        if (!range.read(done, buffer.get(), wanted)) return false;
        take(buffer.get(), wanted);
        done += wanted;
    }
    return true;
}

bool printable(uint8_t b) { return b >= 0x20 && b < 0x80; }
bool lineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

bool reserve(std::vector<uint8_t>& kept, uint32_t length) {
    try {
        kept.reserve(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The digest of the whole range, fed piece by piece.
bool rangeDigest(ByteSource& range, uint32_t length, bool sha256, uint8_t* digest, uint32_t piece) {
    if (sha256) {
        KdrSha256Context context;
        sha256Init(&context);
        if (!eachPiece(range, length, piece, [&](const uint8_t* data, uint32_t count) { sha256Update(&context, data, count); }))
            return false;
        sha256Final(&context, digest);
        return true;
    }
    KdrMd5Context context;
    MD5Init(&context);
    if (!eachPiece(range, length, piece, [&](const uint8_t* data, uint32_t count) { MD5Update(&context, data, count); }))
        return false;
    MD5Final(digest, &context);
    return true;
}

}  // namespace

KeyPlan planFor(const FoundBlock& found, uint32_t mode) {
    if (found.kind == BlockKind::binary) return {false, false, {2, 1, 3}, 3};
    switch (mode) {
        case KDR_DSA_MODE_STACKED: return {true, true, {2, 3, 0}, 2};
        case KDR_DSA_MODE_KEY4: return {true, true, {4, 0, 0}, 1};
        case KDR_DSA_MODE_KEY4_FIRST:
            return found.several ? KeyPlan{true, true, {2, 3, 0}, 2} : KeyPlan{true, true, {4, 2, 3}, 3};
        default: return {false, true, {2, 3, 1}, 3};
    }
}

// Text signatures ignore line breaks, control characters and bytes of 0x80 or above.
bool printableBytes(ByteSource& range, uint32_t length, std::vector<uint8_t>& kept, uint32_t piece) {
    if (!reserve(kept, length)) return false;
    return eachPiece(range, length, piece, [&](const uint8_t* data, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (printable(data[i])) kept.push_back(data[i]);
    });
}

// Per line: leading bytes <= 0x20 or >= 0x80 are skipped; the first visible character is not hashed;
// when the prefix follows it the line is a comment; otherwise the line's bytes 0x20 to 0x7F after it
// are kept.
bool uncommentedBytes(const uint8_t* data, uint32_t length, const char* prefix, std::vector<uint8_t>& kept) {
    if (!reserve(kept, length)) return false;
    const uint32_t prefixLength = static_cast<uint32_t>(strlen(prefix));
    uint32_t i = 0;
    while (i < length) {
        while (i < length && (data[i] <= 0x20 || data[i] >= 0x80)) ++i;
        if (i >= length) break;
        ++i;  // the lead character
        const bool comment = length - i >= prefixLength && memcmp(data + i, prefix, prefixLength) == 0;
        for (; i < length && !lineEnd(data[i]); ++i)
            if (!comment && printable(data[i])) kept.push_back(data[i]);
    }
    return true;
}

bool checkMd5Stamp(ByteSource& range, uint32_t length, const char* prefix, const uint8_t* stamp, uint32_t piece) {
    std::vector<uint8_t> kept;
    // An empty prefix follows every lead character: each line would be a comment and the stamp would
    // cover nothing. It is taken as no prefix.
    if (prefix && *prefix) {
        // Comment lines are found across pieces on a whole copy (stamped files are small texts).
        std::vector<uint8_t> whole;
        if (!reserve(whole, length) ||
            !eachPiece(range, length, piece,
                       [&](const uint8_t* data, uint32_t count) { whole.insert(whole.end(), data, data + count); }) ||
            !uncommentedBytes(whole.data(), length, prefix, kept))
            return false;
    } else if (!printableBytes(range, length, kept, piece)) {
        return false;
    }
    uint8_t digest[16];
    mdaGenerate(kept.data(), static_cast<uint32_t>(kept.size()), digest);
    return memcmp(digest, stamp, 16) == 0;
}

bool signedDigest(ByteSource& range, uint32_t length, const KeyPlan& plan, uint8_t* digest, uint32_t piece) {
    if (!plan.printableOnly) return rangeDigest(range, length, plan.sha256, digest, piece);
    std::vector<uint8_t> kept;
    if (!printableBytes(range, length, kept, piece)) return false;
    if (plan.sha256)
        sha256GenerateHash(kept.data(), static_cast<uint32_t>(kept.size()), digest);
    else
        mdaGenerate(kept.data(), static_cast<uint32_t>(kept.size()), digest);
    return true;
}

}  // namespace kdr::integrity
