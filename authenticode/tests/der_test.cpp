/*
 * Feeds hand-written DER octets to the decoder and checks both the decoded values and the
 * refusals, moving from length octets through single values to the table-driven sequence and array
 * walks, and last to a certificate read from a fixture. Single values go through decode(), whose
 * owning pointer is null on refusal, and sequences go through probe(), which hands back a raw
 * block that the test must take over. The tests of the buffer contract call the routines directly:
 * a null output asks for the size, and the size argument carries the capacity in and the needed
 * size out. With DerDecodeShareInput a result points into the input, so the input has to outlive
 * it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "authenticode/pkcs7.h"
#include "authenticode/tests/signature_fixture.h"
#include "frame/win.h"
#include "testing/guard_page.h"

using namespace kdr::auth;
using authtest::Bytes;

namespace {

// Lets the routine allocate the record and hands over ownership, so a test needs no cleanup. A
// braced temporary may be passed as long as the result is not shared with it, or is tested for
// null and not read.
template <class T>
DerPtr<T> decode(DerDecodeRoutine routine, const Bytes& in, uint32_t flags = 0) {
    return decodeAllocated<T>(routine, in.data(), static_cast<uint32_t>(in.size()), flags);
}

// File time of a UTC calendar time, by day counting (independent of the code under test).
uint64_t fileTimeOf(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    // January and February count as months of the previous year, which puts the leap day at the
    // very end of the counted year.
    y -= mo <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Days since 1 March: March gives 2 / 5 = 0, and 1 January gives (153 * 10 + 2) / 5 + 0 = 306.
    int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the days from 1 March of
    // year 0 to 1 January 1970.
    int64_t daysSince1970 = int64_t(era) * 146097 + doe - 719468;
    // 134774 days separate 1601-01-01, where file times start, from 1970-01-01.
    int64_t seconds = (daysSince1970 + 134774) * 86400 + h * 3600 + mi * 60 + s;
    return uint64_t(seconds) * 10000000ull + uint64_t(ms) * 10000ull;
}

Bytes text(uint8_t tag, const char* s) {
    // The length goes into a single short-form octet, so the string must stay below 128
    // characters; the terminating zero is not part of the element.
    Bytes b{tag, static_cast<uint8_t>(strlen(s))};
    for (const char* p = s; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
    return b;
}

}  // namespace

// The header count covers the identifier as well as the length octets: 04 81 01 has a header of 3
// and a length of 1. An indefinite length is reported without looking for its end. In the
// wrap-around case 0xFFFFFFFF + 6 would become 5 in 32 bits, less than the 7 octets present, so a
// plain sum would let it through.
TEST(DerLength, Forms) {
    struct Case {
        Bytes in;
        bool ok;
        uint32_t length, header;
    } cases[] = {
        {{0x04, 0x02, 1, 2}, true, 2, 2},
        {{0x30, 0x80}, true, DerIndefiniteLength, 2},
        {{0x04, 0x81, 0x01, 9}, true, 1, 3},
        {{0x04, 0x84, 0, 0, 0, 2, 7, 7}, true, 2, 6},
        {{0x04, 0x85, 0, 0, 0, 0, 1, 7}, false, 0, 0},            // five length octets
        {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 1}, false, 0, 0},   // beyond the data, no wrap-around
        {{0x04, 0x84, 0, 0, 0, 3, 1, 2}, false, 0, 0},            // one byte short
        {{0x04, 0x82, 0x01}, false, 0, 0},                        // length octets cut off
        {{0x04}, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t length = 0, header = 0;
        SCOPED_TRACE(testing::PrintToString(c.in));
        ASSERT_EQ(derGetLength(c.in.data(), static_cast<uint32_t>(c.in.size()), &length, &header), c.ok);
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(header, c.header);
        }
    }
}

// The first octet packs two arcs, 0x2A = 42 = 1 * 40 + 2, and later arcs use seven bits per octet:
// 86 48 is 6 * 128 + 72 = 840. The pair 4000000 and 4000001 pins the largest accepted arc from
// both sides. 0x78 = 120 would be 3 * 40, and no first arc 3 exists.
TEST(DerPrimitive, ObjectIdentifiers) {
    struct Case {
        Bytes in;
        const char* text;  // null: refused
    } cases[] = {
        {{0x06, 0x03, 0x2A, 0x86, 0x48}, "1.2.840"},
        {{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}, "1.2.840.113549.1.7.2"},
        {{0x06, 0x05, 0x2A, 0x81, 0xF4, 0x92, 0x00}, "1.2.4000000"},
        {{0x06, 0x05, 0x2A, 0x81, 0xF4, 0x92, 0x01}, nullptr},  // 4000001
        {{0x06, 0x02, 0x2A, 0x86}, nullptr},             // continuation on the last octet
        {{0x06, 0x01, 0x78}, nullptr},                   // first arc 3
        {{0x06, 0x02, 0x81, 0x01}, nullptr},             // multi-octet first subidentifier
        {{0x06, 0x80, 0x2A, 0, 0}, nullptr},             // indefinite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        auto r = decode<char*>(derDecodeOid, c.in);
        if (!c.text) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_STREQ(*r, c.text);
    }
    // An identifier without contents is accepted, but its text pointer is null, so users of a
    // decoded identifier must test it before comparing strings.
    auto empty = decode<char*>(derDecodeOid, {0x06, 0x00});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, nullptr);
}

// The identifier's text is measured in one pass and written in another; input that another thread
// changes in between must not write more than was measured. The record goes into a caller's buffer
// of the measured size that ends where an inaccessible page begins.
TEST(DerPrimitive, IdentifierThatChangesBetweenThePasses) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint32_t page = info.dwPageSize;
    kdrtest::PageGuardedBytes guarded{std::vector<uint8_t>(page)};
    uint8_t* base = guarded.data();
    ASSERT_NE(base, nullptr);
    // "1.2.3" and "1.2.127": the same encoded length, texts of 5 and 7 characters.
    volatile uint8_t input[] = {0x06, 0x02, 0x2A, 0x03};
    // A 4-byte pointer, the five characters of "1.2.3" and the terminator: 10 bytes. "1.2.127"
    // would need 12.
    const uint32_t shortRecord = 4 + 5 + 1;
    // The last byte of the record is the last accessible one, so a single byte written beyond the
    // measured size faults at once.
    uint8_t* record = base + page - shortRecord;
    std::atomic<bool> stop{false};
    // From here to the join nothing may leave the test early: destroying a thread that is still
    // joinable ends the process. That is why the loop counts its failures and asserts nothing.
    std::thread flipper([&] {
        while (!stop) input[3] = input[3] == 0x03 ? 0x7F : 0x03;
    });
    int wrong = 0, decoded = 0;
    // The change has to fall between two passes of one call, a very short window, hence the many
    // rounds.
    for (int k = 0; k < 3000000; ++k) {
        // The call reports the needed size through this variable, so the capacity is set anew each
        // round.
        uint32_t size = shortRecord;
        *reinterpret_cast<uint8_t**>(record) = record + 4;  // the text follows the record
        // A refusal is a legitimate outcome here, since the longer text does not fit the 10 bytes.
        if (!derDecodeOid(const_cast<const uint8_t*>(input), 4, 0, record, &size, nullptr)) continue;
        ++decoded;
        const char* text = *reinterpret_cast<char**>(record);
        // Either text is acceptable, as the input may change before the first pass; a mixture of
        // the two or a larger reported size is not.
        if (size > shortRecord || (strcmp(text, "1.2.3") != 0 && strcmp(text, "1.2.127") != 0)) ++wrong;
    }
    stop = true;
    flipper.join();
    // Without one successful decode the loop would have checked no text, and zero wrong results
    // would prove nothing.
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(wrong, 0);
}

// Two-digit years up to 49 belong to 20xx and from 50 on to 19xx. An offset is taken off to reach
// UTC: 12:00 at +0130 is 10:30, and 23:00 at -0200 on 31 December is 01:00 on 1 January. Seconds
// may be missing in UTCTime (0x17) but not in GeneralizedTime (0x18), which in turn accepts a
// fraction after a point or a comma.
TEST(DerPrimitive, Times) {
    struct Case {
        Bytes in;
        uint64_t expected;  // 0: refused
    } cases[] = {
        {text(0x17, "491231235959Z"), fileTimeOf(2049, 12, 31, 23, 59, 59)},
        {text(0x17, "500101000000Z"), fileTimeOf(1950, 1, 1, 0, 0, 0)},
        {text(0x17, "1001011200Z"), fileTimeOf(2010, 1, 1, 12, 0, 0)},
        {text(0x17, "100101120000+0130"), fileTimeOf(2010, 1, 1, 10, 30, 0)},
        {text(0x17, "091231230000-0200"), fileTimeOf(2010, 1, 1, 1, 0, 0)},
        {text(0x17, "100101000000+2400"), 0},
        {text(0x17, "491231235"), 0},  // nine characters
        {text(0x17, "491331235959Z"), 0},
        {text(0x17, "49123a235959Z"), 0},
        {text(0x18, "20100101120000.5Z"), fileTimeOf(2010, 1, 1, 12, 0, 0, 500)},
        {text(0x18, "20100101120000,25Z"), fileTimeOf(2010, 1, 1, 12, 0, 0, 250)},
        {text(0x18, "20100101120000Z"), fileTimeOf(2010, 1, 1, 12, 0, 0)},
        {text(0x18, "2010010112Z"), 0},
        {text(0x18, "201001011230Z"), 0},
        {text(0x04, "20100101120000Z"), 0},
    };
    for (const Case& c : cases) {
        // Skips the identifier and length octets so that the trace shows the readable time.
        SCOPED_TRACE(std::string(c.in.begin() + 2, c.in.end()));
        auto r = decode<FileTime>(derDecodeTime, c.in);
        if (!c.expected) {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value(), c.expected);
    }
    // The UTCTime routine refuses GeneralizedTime.
    EXPECT_FALSE(decode<FileTime>(derDecodeUtcTime, text(0x18, "20100101120000Z")));
}

TEST(DerPrimitive, Integers) {
    // FF 7F is 65407 unsigned, and 65407 - 65536 = -129: the sign comes from the top bit of the
    // first octet.
    auto v = decode<int32_t>(derDecodeInt, {0x02, 0x02, 0xFF, 0x7F});
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, -129);
    auto blob = decode<DerBlob>(derDecodeIntBlob, {0x02, 0x02, 0xFF, 0x7F});
    ASSERT_TRUE(blob);
    // Integer blobs come out with the least significant octet first, the reverse of the encoding;
    // the sign octet FF is kept.
    EXPECT_EQ(Bytes(blob->pb, blob->pb + blob->cb), (Bytes{0x7F, 0xFF}));
    // Five content octets do not fit an int32_t, and an integer without contents has no value at
    // all.
    EXPECT_FALSE(decode<int32_t>(derDecodeInt, {0x02, 0x05, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(decode<int32_t>(derDecodeInt, {0x02, 0x00}));
    auto wrapped = decode<int32_t>(derDecodeExplicitInt, {0xA0, 0x03, 0x02, 0x01, 0x02});
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped, 2);
    // The leading zero that merely keeps the number positive is dropped before the reversal: 00 80
    // 01 becomes 80 01, then 01 80.
    auto magnitude = decode<DerBlob>(derDecodeUnsignedInt, {0x02, 0x03, 0x00, 0x80, 0x01});
    ASSERT_TRUE(magnitude);
    EXPECT_EQ(Bytes(magnitude->pb, magnitude->pb + magnitude->cb), (Bytes{0x01, 0x80}));
    EXPECT_FALSE(decode<DerBlob>(derDecodeUnsignedInt, {0x04, 0x01, 0x01}));
    auto yes = decode<uint32_t>(derDecodeBool, {0x01, 0x01, 0xFF});
    ASSERT_TRUE(yes);
    // True is normalized to 1, although the encoded octet is FF.
    EXPECT_EQ(*yes, 1u);
    // The same value with its length in long form is refused; the walker test below relies on this
    // to make an optional item fail.
    EXPECT_FALSE(decode<uint32_t>(derDecodeBool, {0x01, 0x81, 0x01, 0xFF}));
}

TEST(DerPrimitive, BitStrings) {
    auto copied = decode<DerBitBlob>(derDecodeBits, {0x03, 0x03, 0x03, 0xAB, 0xFF});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->unusedBits, 3u);
    // The first content octet says that three low bits of the last octet are unused, and the copy
    // clears them: FF & F8 = F8.
    EXPECT_EQ(Bytes(copied->pb, copied->pb + copied->cb), (Bytes{0xAB, 0xF8}));
    // Kept in a variable because the shared result points into it, past the identifier, the length
    // and the unused-bits octet.
    Bytes in{0x03, 0x02, 0x00, 0x5A};
    auto shared = decode<DerBitBlob>(derDecodeBits, in, DerDecodeShareInput);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->pb, in.data() + 3);
    EXPECT_FALSE(decode<DerBitBlob>(derDecodeBits, {0x03, 0x01, 0x00}));  // no data octets to copy
    // The sizing pass refuses it too, so that a caller sizing first does not fail only when filling.
    const uint8_t empty[] = {0x03, 0x01, 0x00};
    uint32_t need = 0;
    EXPECT_FALSE(derDecodeBits(empty, sizeof empty, 0, nullptr, &need, nullptr));
    EXPECT_TRUE(derDecodeBits(empty, sizeof empty, DerDecodeShareInput, nullptr, &need, nullptr));
    EXPECT_TRUE(decode<DerBitBlob>(derDecodeBits, {0x03, 0x01, 0x00}, DerDecodeShareInput));
    // Here even the unused-bits octet is missing, unlike in the cases above.
    EXPECT_FALSE(decode<DerBitBlob>(derDecodeBits, {0x03, 0x00}));
}

TEST(DerPrimitive, NameValues) {
    auto bmp = decode<NameValue>(derDecodeNameValue, {0x1E, 0x04, 0x00, 0x41, 0x00, 0x42});
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->kind, NameValueBmp);
    // BMPString octets are big-endian and are swapped into native wchar_t. The blob counts bytes,
    // so half of it is the number of characters.
    EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(bmp->value.pb), bmp->value.cb / 2), L"AB");
    auto utf8 = decode<NameValue>(derDecodeNameValue, {0x0C, 0x03, 'a', 0xC3, 0xA9});
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->kind, NameValueUtf8);
    // Three UTF-8 octets give two characters, since C3 A9 is one; the output size cannot be taken
    // from the input length.
    EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(utf8->value.pb), utf8->value.cb / 2), L"a\u00E9");
    Bytes printable = text(0x13, "Kodra");
    auto shared = decode<NameValue>(derDecodeNameValue, printable, DerDecodeShareInput);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->kind, NameValuePrintable);
    EXPECT_EQ(shared->value.pb, printable.data() + 2);
    auto empty = decode<NameValue>(derDecodeNameValue, {0x13, 0x00});
    ASSERT_TRUE(empty);
    // An empty string succeeds with a null pointer, so the size must be looked at before the data.
    EXPECT_EQ(empty->value.cb, 0u);
    EXPECT_EQ(empty->value.pb, nullptr);
    EXPECT_FALSE(decode<NameValue>(derDecodeNameValue, {0x1C, 0x04, 0, 0, 0, 0x41}));  // UniversalString
    EXPECT_FALSE(decode<NameValue>(derDecodeNameValue, {0x0C, 0x02, 0xC3, 0x28}));     // malformed UTF-8
}

TEST(DerPrimitive, BlobsWithIndefiniteLengths) {
    Bytes nested{0x30, 0x80, 0x04, 0x01, 0xAA, 0x30, 0x80, 0x00, 0x00, 0x00, 0x00, 0x99};
    auto any = decode<DerBlob>(derDecodeAnyBlob, nested);
    ASSERT_TRUE(any);
    // The inner 00 00 closes the nested sequence and the next pair the outer one, 11 octets in
    // all; the 0x99 behind them is left out.
    EXPECT_EQ(any->cb, 11u);
    // Nine octets hold just the inner end marker, so the outer sequence stays open.
    EXPECT_FALSE(decode<DerBlob>(derDecodeAnyBlob, Bytes(nested.begin(), nested.begin() + 9)));
    EXPECT_FALSE(decode<DerBlob>(derDecodeDerBlob, nested));
    EXPECT_FALSE(decode<DerBlob>(derDecodeOctets, {0x04, 0x80, 0x00, 0x00}));
}

namespace {

// A small record to drive the walkers: SEQUENCE { [0] INTEGER OPTIONAL, OCTET STRING, BOOLEAN OPTIONAL }
struct Probe {
    int32_t number;
    DerBlob octets;
    uint32_t flag;
};

// Entries stand in the order of the elements in the sequence. The fifth value marks an item as
// optional; the sixth is true for the octet string, the one record part holding a pointer, whose
// offset follows.
DerItem probeTable[] = {
    {0x02, offsetof(Probe, number), derDecodeInt, 4, true, false, 0, 0},
    {0x04, offsetof(Probe, octets), derDecodeOctets, sizeof(DerBlob), false, true, offsetof(Probe, octets.pb), 0},
    {0x01, offsetof(Probe, flag), derDecodeBool, 4, true, false, 0, 0},
};

bool probe(const Bytes& in, Probe** out, uint32_t* consumed = nullptr) {
    // The walker receives a modifiable array, so each call gets its own copy and nothing left in
    // it can reach the next case.
    DerItem items[3];
    memcpy(items, probeTable, sizeof(items));
    uint32_t size = 0;
    // With DerDecodeAllocate the address of the new block is stored through out, and the caller
    // has to free it.
    return derDecodeSequence(in.data(), static_cast<uint32_t>(in.size()), items, 3, DerDecodeAllocate, out, &size,
                             consumed, nullptr);
}

}  // namespace

// Absent optional items read as zero. When the optional integer is too long, the same element is
// offered to the mandatory octet string, which refuses it. The trailing zero lies within the
// stated length of 4, yet no item takes it, so the whole sequence fails.
TEST(DerSequence, ItemRules) {
    struct Case {
        const char* what;
        Bytes in;
        bool ok;
        int32_t number;
        uint32_t flag;
    } cases[] = {
        {"all items", {0x30, 0x09, 0x02, 0x01, 0x05, 0x04, 0x01, 0xEE, 0x01, 0x01, 0xFF}, true, 5, 1},
        {"optional absent by identifier", {0x30, 0x03, 0x04, 0x01, 0xEE}, true, 0, 0},
        {"optional routine fails", {0x30, 0x0A, 0x02, 0x05, 1, 2, 3, 4, 5, 0x04, 0x01, 0xEE}, false, 0, 0},
        {"mandatory missing", {0x30, 0x03, 0x02, 0x01, 0x05}, false, 0, 0},
        {"trailing byte inside", {0x30, 0x04, 0x04, 0x01, 0xEE, 0x00}, false, 0, 0},
        {"indefinite with end", {0x30, 0x80, 0x04, 0x01, 0xEE, 0x00, 0x00}, true, 0, 0},
        {"indefinite without end", {0x30, 0x80, 0x04, 0x01, 0xEE}, false, 0, 0},
        {"not a sequence", {0x31, 0x03, 0x04, 0x01, 0xEE}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe* p = nullptr;
        uint32_t consumed = 0;
        ASSERT_EQ(probe(c.in, &p, &consumed), c.ok);
        if (!c.ok) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        // Takes ownership before the assertions below, which may leave the test early.
        DerPtr<Probe> owner(p);
        // For the indefinite form this includes the two end octets.
        EXPECT_EQ(consumed, c.in.size());
        EXPECT_EQ(p->number, c.number);
        EXPECT_EQ(p->flag, c.flag);
        ASSERT_EQ(p->octets.cb, 1u);
        EXPECT_EQ(p->octets.pb[0], 0xEE);
        // The copied bytes live in the same block, after the record.
        EXPECT_EQ(p->octets.pb, reinterpret_cast<uint8_t*>(p + 1));
    }
}

TEST(DerSequence, OptionalThatFailsIsAbsentWhenTheElementFitsTheNext) {
    // An INTEGER too long for the optional item is then tried as the next item, which refuses it.
    Bytes in{0x30, 0x07, 0x02, 0x05, 1, 2, 3, 4, 5};
    Probe* p = nullptr;
    EXPECT_FALSE(probe(in, &p));
    // A BOOLEAN with a long-form length fails the optional item; the walk ends with it unconsumed.
    Bytes flag{0x30, 0x07, 0x04, 0x01, 0xEE, 0x01, 0x81, 0x01, 0xFF};
    // The contents are exactly 3 + 4 = 7 octets, so the refusal comes from the four left over and
    // not from a wrong length.
    EXPECT_FALSE(probe(flag, &p));
}

// A lone zero octet does not end an indefinite set: 00 01 is neither an end marker nor an integer.
// In the last case the element claims five octets where one remains. An empty set succeeds with a
// count of 0.
TEST(DerArray, Walks) {
    static const DerArrayDesc ints{0x31, derDecodeInt, 4, false, 0};
    struct Case {
        const char* what;
        Bytes in;
        std::vector<int32_t> values;  // empty with ok false: refused
        bool ok;
    } cases[] = {
        {"definite", {0x31, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x03}, {1, 2, 3}, true},
        {"empty", {0x31, 0x00}, {}, true},
        {"indefinite", {0x31, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00}, {7}, true},
        {"zero then non-zero", {0x31, 0x80, 0x02, 0x01, 0x07, 0x00, 0x01}, {}, false},
        {"element refused", {0x31, 0x07, 0x02, 0x05, 1, 2, 3, 4, 5}, {}, false},
        {"wrong identifier", {0x30, 0x03, 0x02, 0x01, 0x07}, {}, false},
        {"element beyond", {0x31, 0x03, 0x02, 0x05, 0x07}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* block = nullptr;
        uint32_t size = 0, consumed = 0;
        bool ok = derDecodeArray(&ints, c.in.data(), static_cast<uint32_t>(c.in.size()), DerDecodeAllocate, &block,
                                 &size, &consumed, nullptr);
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        // The header and its elements are released together through this one pointer.
        DerPtr<DerArray> array(static_cast<DerArray*>(block));
        EXPECT_EQ(consumed, c.in.size());
        ASSERT_EQ(array->count, c.values.size());
        for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(static_cast<int32_t*>(array->elements)[k], c.values[k]);
    }
}

TEST(DerContract, SizingThenFillingAndTooSmallBuffers) {
    // Two passes over a real certificate, and a buffer one byte short.
    Bytes cert = authtest::readFixture("leaf.der");
    ASSERT_FALSE(cert.empty());
    // The envelope shares the certificate's bytes, so tbs below stays valid while cert is alive
    // and unchanged.
    auto envelope = decode<CertEnvelope>(decodeCertEnvelope, cert, DerDecodeShareInput);
    ASSERT_TRUE(envelope);
    const uint8_t* tbs = envelope->toBeSigned.pb;
    uint32_t tbsLength = envelope->toBeSigned.cb;
    uint32_t need = 0;
    ASSERT_TRUE(decodeCertInfo(tbs, tbsLength, 0, nullptr, &need, nullptr));
    // Words rather than bytes keep the record aligned. The size is rounded up and one guard word
    // added: for a need of 10 that is 3 + 1 words.
    std::vector<uint32_t> buffer((need + 3) / 4 + 1);
    uint32_t size = need - 1;
    EXPECT_FALSE(decodeCertInfo(tbs, tbsLength, 0, buffer.data(), &size, nullptr));
    // A buffer that is too small still yields the needed size, so a caller can enlarge it and try
    // again.
    EXPECT_EQ(size, need);
    // Past the end of the block nothing is written: the guard word stays.
    buffer.back() = 0xA5A5A5A5;
    // Restates the capacity, since this variable is also an output.
    size = need;
    uint32_t used = 0;
    bool filledOk = decodeCertInfo(tbs, tbsLength, 0, buffer.data(), &size, &used);
    ASSERT_TRUE(filledOk);
    // The last argument counts input octets consumed, while size counts output bytes.
    EXPECT_EQ(used, tbsLength);
    EXPECT_EQ(size, need);
    EXPECT_EQ(buffer.back(), 0xA5A5A5A5u);
    // Decoded without sharing, so the record does not depend on the temporary copy of the input.
    auto allocated = decode<CertInfo>(decodeCertInfo, Bytes(tbs, tbs + tbsLength));
    ASSERT_TRUE(allocated);
    auto* filled = reinterpret_cast<CertInfo*>(buffer.data());
    EXPECT_EQ(filled->version, allocated->version);
    EXPECT_EQ(filled->notAfter.value(), allocated->notAfter.value());
    EXPECT_STREQ(filled->subjectPublicKey.algorithm.oid, "1.2.840.113549.1.1.1");
    EXPECT_EQ(filled->subject.cb, allocated->subject.cb);
    // Every pointer of the filled record stays inside the block.
    auto inside = [&](const void* p) {
        // The upper bound is the reported need and not the end of the vector, so a pointer into
        // the guard word would fail as well.
        auto* b = reinterpret_cast<const uint8_t*>(buffer.data());
        return p >= b && p < b + need;
    };
    // Flags were 0, so these contents must have been copied into the block; a pointer into tbs
    // would lie outside it.
    EXPECT_TRUE(inside(filled->serialNumber.pb));
    EXPECT_TRUE(inside(filled->issuer.pb));
    EXPECT_TRUE(inside(filled->subjectPublicKey.publicKey.pb));
    EXPECT_TRUE(inside(filled->extensions.elements));
}
