// The signed-file range rules over memory: every read stays inside the range, the bytes a filter keeps
// are the range's own, in order, and only its printable ones; a digest fed piece by piece through the
// byte source equals the one-shot digest of the same filtered bytes; and a change of a byte the
// stamped or signed fixtures cover never leaves their MD5 stamp valid or their signed digest equal.
#include <fstream>
#include <iterator>
#include <string>

#include "integrity/fuzz/memory_source.h"
#include "integrity/signed_range.h"
#include "kdrbs/dsa.h"
#include "kdris/digest.h"
#include "testing/fuzz/fuzz_input.h"

using namespace kdr::integrity;
using kdrfuzz::MemorySource;
using Bytes = std::vector<uint8_t>;

namespace {

// The text filter, written out apart from the code under test.
Bytes printableOf(const uint8_t* data, uint32_t length) {
    Bytes out;
    for (uint32_t i = 0; i < length; ++i)
        if (data[i] >= 0x20 && data[i] < 0x80) out.push_back(data[i]);
    return out;
}

// The comment rule, written out line by line: a line's leading bytes <= 0x20 or >= 0x80 and its lead
// character are not hashed, nor the rest of a line where the prefix follows the lead character.
Bytes uncommentedOf(const uint8_t* data, uint32_t length, const std::string& prefix) {
    Bytes out;
    for (uint32_t start = 0; start < length;) {
        uint32_t end = start;
        while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
        uint32_t lead = start;
        while (lead < end && (data[lead] <= 0x20 || data[lead] >= 0x80)) ++lead;
        if (lead < end) {
            const std::string rest(reinterpret_cast<const char*>(data) + lead + 1, end - lead - 1);
            if (rest.compare(0, prefix.size(), prefix) != 0) {
                const Bytes line(rest.begin(), rest.end());
                const Bytes kept = printableOf(line.data(), static_cast<uint32_t>(line.size()));
                out.insert(out.end(), kept.begin(), kept.end());
            }
        }
        start = end + 1;
    }
    return out;
}

bool subsequenceOf(const Bytes& kept, const uint8_t* data, uint32_t length) {
    size_t k = 0;
    for (uint32_t i = 0; i < length && k < kept.size(); ++i)
        if (data[i] == kept[k]) ++k;
    return k == kept.size();
}

void md5(const Bytes& b, uint8_t* digest) { mdaGenerate(b.data(), static_cast<uint32_t>(b.size()), digest); }

Bytes readFixture(const char* name) {
    std::ifstream in(std::string(KDRFUZZ_TOP) + "/integrity/tests/data/" + name, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KDRFUZZ_CHECK(!out.empty());
    return out;
}

// What a fixture's signed or stamped range covers before the fuzzer changes it.
struct Fixture {
    Bytes file;
    FoundBlock found;
    const char* prefix;
    Bytes covered;
    uint8_t digest[32];
    KeyPlan plan;
};

Fixture stampFixture(const char* name, const char* prefix) {
    Fixture f{readFixture(name), {}, prefix, {}, {}, {}};
    MemorySource source(f.file.data(), f.file.size(), UINT64_MAX);
    KDRFUZZ_CHECK(findMd5Block(source, f.found) && f.found.start > 0);
    const uint32_t length = static_cast<uint32_t>(f.found.start);
    if (prefix)
        f.covered = uncommentedOf(f.file.data(), length, prefix);
    else
        f.covered = printableOf(f.file.data(), length);
    KDRFUZZ_CHECK(checkMd5Stamp(source, length, prefix, f.found.signature, 7));
    return f;
}

Fixture textFixture(const char* name) {
    Fixture f{readFixture(name), {}, nullptr, {}, {}, {}};
    MemorySource source(f.file.data(), f.file.size(), UINT64_MAX);
    KDRFUZZ_CHECK(findTextBlock(source, false, false, f.found) && f.found.start > 0);
    f.plan = planFor(f.found, KDR_DSA_MODE_MD5);
    f.covered = printableOf(f.file.data(), static_cast<uint32_t>(f.found.start));
    KDRFUZZ_CHECK(signedDigest(source, static_cast<uint32_t>(f.found.start), f.plan, f.digest));
    return f;
}

const Fixture& fixture(int which) {
    static const Fixture fixtures[] = {stampFixture("stamp_plain.txt", nullptr), stampFixture("stamp_comment.txt", "//"),
                                       textFixture("signed_text_key1.txt")};
    return fixtures[which];
}

const char* const kPrefixes[] = {"//", ";", "#", "REM ", "", nullptr, "x", "\xff"};

void checkPlans() {
    for (int kind = 0; kind < 3; ++kind)
        for (uint32_t mode = 0; mode < 8; ++mode)
            for (bool several : {false, true}) {
                FoundBlock found{};
                found.kind = kind == 0 ? BlockKind::text : kind == 1 ? BlockKind::binary : BlockKind::md5;
                found.several = several;
                const KeyPlan plan = planFor(found, mode);
                KDRFUZZ_CHECK(plan.count >= 1 && plan.count <= 3);
                for (uint32_t i = 0; i < plan.count; ++i) {
                    KDRFUZZ_CHECK(plan.keys[i] >= 1 && plan.keys[i] <= 4);
                    for (uint32_t j = 0; j < i; ++j) KDRFUZZ_CHECK(plan.keys[i] != plan.keys[j]);
                }
                // Binary blocks sign the raw range with MD5; text blocks sign only its printable bytes.
                KDRFUZZ_CHECK(plan.printableOnly == (found.kind != BlockKind::binary));
                if (found.kind == BlockKind::binary) KDRFUZZ_CHECK(!plan.sha256);
            }
}

// The rules over `length` bytes of `data`, read in pieces of `piece`, failing from `failFrom`.
void checkRange(const uint8_t* data, uint64_t size, uint32_t length, uint32_t piece, uint64_t failFrom,
                const char* prefix) {
    const bool reads = length <= failFrom;
    const Bytes printable = printableOf(data, length);
    {
        MemorySource source(data, size, failFrom);
        Bytes kept;
        const bool ok = printableBytes(source, length, kept, piece);
        KDRFUZZ_CHECK(ok == reads);
        if (ok) KDRFUZZ_CHECK(kept == printable);
    }
    Bytes stamped = printable;
    if (prefix && *prefix) {
        Bytes kept;
        KDRFUZZ_CHECK(uncommentedBytes(data, length, prefix, kept));
        KDRFUZZ_CHECK(kept.size() <= printable.size() && subsequenceOf(kept, data, length));
        for (uint8_t b : kept) KDRFUZZ_CHECK(b >= 0x20 && b < 0x80);
        KDRFUZZ_CHECK(kept == uncommentedOf(data, length, prefix));
        stamped = kept;
    }
    {
        uint8_t stamp[16];
        md5(stamped, stamp);
        MemorySource source(data, size, failFrom);
        KDRFUZZ_CHECK(checkMd5Stamp(source, length, prefix, stamp, piece) == reads);
        stamp[length % 16] ^= 1u << (length % 8);
        MemorySource again(data, size, failFrom);
        KDRFUZZ_CHECK(!checkMd5Stamp(again, length, prefix, stamp, piece));
    }
    for (int variant = 0; variant < 4; ++variant) {
        KeyPlan plan{};
        plan.sha256 = variant & 1;
        plan.printableOnly = variant & 2;
        uint8_t digest[32] = {}, once[32] = {};
        MemorySource source(data, size, failFrom);
        const bool ok = signedDigest(source, length, plan, digest, piece);
        KDRFUZZ_CHECK(ok == reads);
        if (!ok) continue;
        const uint8_t* bytes = plan.printableOnly ? printable.data() : data;
        const uint32_t count = plan.printableOnly ? static_cast<uint32_t>(printable.size()) : length;
        if (plan.sha256)
            sha256GenerateHash(bytes, count, once);
        else
            mdaGenerate(bytes, count, once);
        KDRFUZZ_CHECK(memcmp(digest, once, plan.sha256 ? 32 : 16) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    static const bool plans = (checkPlans(), true);
    (void)plans;
    kdrfuzz::Input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t pieceByte = in.byte();
    const uint8_t fault = in.byte();
    // Small pieces put every rule across piece boundaries.
    const uint32_t piece = pieceByte ? pieceByte : kRangePiece;
    const char* prefix = kPrefixes[(mode >> 2) & 7];

    const int which = mode & 3;
    if (which == 0) {
        const uint32_t wanted = in.u32();
        const Bytes body = in.rest();
        auto bytes = kdrfuzz::exactCopy(body);
        const uint32_t length = wanted >= body.size() ? static_cast<uint32_t>(body.size()) : wanted;
        const uint64_t failFrom = (fault & 0x80) ? uint64_t(length) * (fault & 0x7F) / 128 : UINT64_MAX;
        checkRange(bytes.get(), body.size(), length, piece, failFrom, prefix);
        return 0;
    }

    // A fixture with bytes of its range changed: three input bytes per change, an offset and a value.
    const Fixture& f = fixture(which - 1);
    const uint32_t length = static_cast<uint32_t>(f.found.start);
    Bytes changed = f.file;
    for (int n = 0; n < 64 && in.left() >= 3; ++n) {
        const uint32_t offset = (in.byte() | uint32_t(in.byte()) << 8) % length;
        changed[offset] = in.byte();
    }
    auto bytes = kdrfuzz::exactCopy(changed);
    Bytes covered;
    if (f.prefix)
        covered = uncommentedOf(bytes.get(), length, f.prefix);
    else
        covered = printableOf(bytes.get(), length);
    MemorySource source(bytes.get(), changed.size(), UINT64_MAX);
    if (which == 3) {
        uint8_t digest[32];
        KDRFUZZ_CHECK(signedDigest(source, length, f.plan, digest, piece));
        KDRFUZZ_CHECK((memcmp(digest, f.digest, f.plan.sha256 ? 32 : 16) == 0) == (covered == f.covered));
    } else {
        KDRFUZZ_CHECK(checkMd5Stamp(source, length, f.prefix, f.found.signature, piece) == (covered == f.covered));
    }
    checkRange(bytes.get(), changed.size(), length, piece, UINT64_MAX, f.prefix ? f.prefix : prefix);
    return 0;
}
