// Windows over files: placement, reading and writing in pieces, addresses, limits and the codes.
#include "file_test_util.h"

#include <string.h>

using namespace filetest;

namespace {

struct Mode {
    const char* name;
    unsigned long flags;
};
const Mode kMapped{"mapped", 0};
const Mode kSimulated{"simulated", KDR_GF_SIMULATED};

class WindowTest : public FileTest, public ::testing::WithParamInterface<Mode> {
protected:
    // Opens a patterned file of size bytes for reading in the test's mode.
    void open(CGenericFile& f, uint64_t size, int write = 0, bool share = false) {
        std::wstring name = path(L"data.bin");
        // A file the test wrote beforehand is used as it is, and its length must then equal size.
        // The ASSERT checks below leave this helper, not the test that called it.
        if (!exists(name)) makeFile(name, size);
        f.InitFile(name);
        ASSERT_EQ(0u, f.InitFile(write, 0, share, GetParam().flags, 0));
        ASSERT_EQ(size, f.size());
    }
};

// The lambda appends the mode's name to each test, for example
// Modes/WindowTest.SmallFileLimitChanges/simulated, so a failure tells which kind of window broke.
INSTANTIATE_TEST_SUITE_P(Modes, WindowTest, ::testing::Values(kMapped, kSimulated),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_F(FileTest, WindowPlacement) {
    // Rows give the open mode, the input and the expected window. In the fourth row 150 KiB rounds
    // down to 128 KiB, which leaves 72 KiB, less than the 200 KiB a full window would show; moving
    // the start back to 0 still covers the end, so the whole file is mapped. The fifth row has the
    // same input in simulated mode, where the start is not moved back and the window stays at 128
    // KiB with 72 KiB.
    struct Case {
        unsigned long flags;
        uint64_t fileSize, position;
        uint64_t windowOffset;
        uint32_t windowSize;
    } cases[] = {
        // Mapped windows of 60 G; near the end a full window stays; a small file is seen whole.
        {0, 10 << 20, (5 << 20) + 10, 5 << 20, kMappingLimit},
        {0, 10 << 20, (10 << 20) - 100, (10 << 20) - kMappingLimit, kMappingLimit},
        {0, (10 << 20) + 1000, (10 << 20) + 10, 10 << 20, 1000},
        {0, 200 * 1024, 150 * 1024, 0, 200 * 1024},
        // Simulated windows of 2 G start at the position rounded down and end at the size.
        {KDR_GF_SIMULATED, 200 * 1024, 150 * 1024, 128 * 1024, 72 * 1024},
        {KDR_GF_SIMULATED, 10 << 20, (5 << 20) + 10, 5 << 20, 2 * G},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        std::wstring name = path((L"p" + std::to_wstring(index) + L".bin").c_str());
        makeFile(name, c.fileSize);
        CGenericFile f(name, 0, 0, false);
        ASSERT_EQ(0u, f.error());
        if (c.flags) {
            f.InitFile(name);
            ASSERT_EQ(0u, f.InitFile(0, 0, false, c.flags, 0));
        }
        ASSERT_TRUE(f.begindirectaccess(static_cast<long long>(c.position)));
        EXPECT_EQ(c.position, f.tell());
        EXPECT_EQ(c.windowOffset, f.GetMapOff());
        EXPECT_EQ(c.windowSize, f.GetMapSize());
        // Both sides are true in the fourth row alone, where the 200 KiB window equals the file;
        // the other rows make both false.
        EXPECT_EQ(f.GetMapSize() == f.size(), f.fullinmemory());
        // The window shows the file's bytes at its offset.
        std::vector<unsigned char> want = pattern(f.GetMapOff(), f.GetMapSize());
        EXPECT_EQ(0, memcmp(want.data(), f.GetRawAddress(), want.size()));
    }
}

TEST_F(FileTest, DirectOpenSeesSmallFileWhole) {
    std::wstring name = path(L"small.bin");
    makeFile(name, 100 * 1024);
    CGenericFile f;
    f.InitFile(name);
    ASSERT_EQ(0u, f.InitFile(0, 0, false, KDR_GF_DIRECT, 0));
    // The count is already 1 without a call of begindirectaccess: opening with KDR_GF_DIRECT
    // enters the first level itself.
    EXPECT_EQ(1, f.IteratorCount());
    EXPECT_EQ(0u, f.GetMapOff());
    EXPECT_EQ(100u * 1024, f.GetMapSize());
    EXPECT_TRUE(f.fullinmemory());
}

TEST_P(WindowTest, ReadsInPiecesAcrossWindows) {
    CGenericFile f;
    open(f, 10 << 20);
    // Sequential reads first, through the file pointer.
    std::vector<unsigned char> got(8 << 20);
    unsigned int count = 1000;
    ASSERT_TRUE(f.seek(12345));
    ASSERT_TRUE(f.read(got.data(), count));
    EXPECT_EQ(1000u, count);
    EXPECT_EQ(0, memcmp(pattern(12345, 1000).data(), got.data(), 1000));
    EXPECT_EQ(13345u, f.tell());

    ASSERT_TRUE(f.begindirectaccess((5 << 20) + 10));
    EXPECT_EQ(uint64_t(5 << 20), f.GetMapOff());
    // The request is larger than what is left: from 5 MiB + 10 to 10 MiB there are 5 MiB - 10
    // bytes. That is also more than the window holds, so read takes the first part from the window
    // and the rest straight from the file.
    count = 8 << 20;
    ASSERT_TRUE(f.read(got.data(), count));
    EXPECT_EQ(uint32_t((5 << 20) - 10), count);  // cut at the size
    EXPECT_EQ(uint64_t(10 << 20), f.tell());
    EXPECT_TRUE(f.geof());
    EXPECT_EQ(0, memcmp(pattern((5 << 20) + 10, count).data(), got.data(), count));

    // Backwards and across several windows, at an odd offset.
    ASSERT_TRUE(f.seek(100));
    count = (3 << 20) + 5;
    ASSERT_TRUE(f.readin(got.data(), count));
    EXPECT_EQ(0, memcmp(pattern(100, count).data(), got.data(), count));
    EXPECT_EQ(uint64_t(100 + count), f.tell());

    // seekread within the window copies directly; read1 walks over a window border.
    count = 16;
    // The position is past 3 MiB at this point, yet the window still starts at 0, so these 16
    // bytes need no window move. The position ends up behind them, at 216.
    ASSERT_TRUE(f.seekread(200, got.data(), count));
    EXPECT_EQ(0, memcmp(pattern(200, 16).data(), got.data(), 16));
    EXPECT_EQ(216u, f.tell());
    uint64_t border = f.GetMapEndOff() - 2;
    ASSERT_TRUE(f.seek(static_cast<long long>(border)));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(patternAt(border + i), f.read1()) << i;

    // After direct access ends, sequential reads go on from the position.
    ASSERT_TRUE(f.seek(777));
    // Window reads do not move the system's file pointer, so closing the last level has to set it
    // to 777; otherwise the sequential read below would return bytes from somewhere else.
    f.closedirectaccess();
    count = 10;
    ASSERT_TRUE(f.read(got.data(), count));
    EXPECT_EQ(0, memcmp(pattern(777, 10).data(), got.data(), 10));
}

TEST_F(FileTest, WritesInPiecesThroughMappedWindows) {
    std::wstring name = path(L"w.bin");
    makeFile(name, 6 << 20);
    // 4 MiB + 3 bytes are more than a mapped window shows, so the write has to move the window on
    // its way, and the odd start and length keep it off the granule borders.
    std::vector<unsigned char> data((4 << 20) + 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    {
        CGenericFile f(name, 1, 0, false);
        ASSERT_EQ(0u, f.error());
        ASSERT_TRUE(f.begindirectaccess(0));
        ASSERT_TRUE(f.seek((1 << 20) + 7));
        unsigned int count = static_cast<unsigned int>(data.size());
        ASSERT_TRUE(f.writein(data.data(), count)) << f.error();
        EXPECT_EQ(data.size(), count);
        // Writing in direct access never grows the content.
        count = 10;
        // Five bytes are left and ten are offered. The write is refused as a whole, with count 0
        // and the position unmoved, which is why gputc below lands on the fifth byte from the end.
        ASSERT_TRUE(f.seek(f.size() - 5));
        EXPECT_FALSE(f.write(data.data(), count));
        EXPECT_EQ(87u, f.error());
        EXPECT_EQ(0u, count);
        EXPECT_EQ(uint64_t(6 << 20), f.size());
        // The argument is cut to its low byte, 0x41, and that byte is also the return value.
        EXPECT_EQ(0x41, f.gputc(0x141));
    }
    std::string disk = readBytes(name);
    ASSERT_EQ(size_t(6 << 20), disk.size());
    EXPECT_EQ(0, memcmp(pattern(0, (1 << 20) + 7).data(), disk.data(), (1 << 20) + 7));
    EXPECT_EQ(0, memcmp(data.data(), disk.data() + (1 << 20) + 7, data.size()));
    EXPECT_EQ(char(0x41), disk[(6 << 20) - 5]);
    EXPECT_EQ(char(patternAt((6 << 20) - 4)), disk[(6 << 20) - 4]);
}

TEST_F(FileTest, SequentialWritesGrowAndLockSafely) {
    std::wstring name = path(L"seq.bin");
    CGenericFile f(name, 1, 1, true);
    ASSERT_EQ(0u, f.error());
    unsigned int count = 5;
    ASSERT_TRUE(f.write("hello", count));
    EXPECT_EQ(5u, f.size());
    count = 6;
    ASSERT_TRUE(f.writesafe(" world", count, 100));
    EXPECT_EQ(11u, f.size());
    EXPECT_EQ(11u, f.tell());
    // The range locked for the write is free again.
    HANDLE other = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    OVERLAPPED ov{};
    ov.Offset = 5;
    // Byte-range locks belong to a handle, so a lock left by f would make this request fail at
    // once, even within one process. The range is the six bytes at offset 5 that writesafe has
    // just written.
    EXPECT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 6, 0, &ov));
    // Now the other handle holds it: writesafe gives up after its time-out.
    ASSERT_TRUE(f.seek(5));
    count = 6;
    // f now meets the lock of the other handle. The lock is requested before the write, so after
    // 50 ms nothing has been written and the file still reads "hello world" at the end.
    EXPECT_FALSE(f.writesafe("WORLD!", count, 50));
    EXPECT_EQ(33u, f.error());
    UnlockFileEx(other, 0, 6, 0, &ov);
    CloseHandle(other);
    f.CloseFile();
    EXPECT_EQ("hello world", readBytes(name));
}

TEST_P(WindowTest, PositioningAndAddressCodes) {
    CGenericFile f;
    open(f, 300 * 1024);
    const uint64_t size = f.size();
    void* raw = nullptr;
    EXPECT_EQ(nullptr, f.GetOffsetAddress(0, 4));
    EXPECT_EQ(160u, f.error());  // not in direct access
    EXPECT_FALSE(f.seek(0, 3));
    EXPECT_EQ(87u, f.error());  // sequential: the system's answer
    ASSERT_TRUE(f.begindirectaccess(0));

    // One row per call: ok is the expected return value and code the error expected after it. The
    // rows run in order on one object, and the position carries over: "seek back past start" needs
    // position 0, and "read at size" needs the position left by "seek to size".
    struct Step {
        const char* what;
        bool ok;
        unsigned long code;
        bool (*run)(CGenericFile&, uint64_t);
    } steps[] = {
        {"seek origin 3", false, 160, [](CGenericFile& f, uint64_t) { return f.seek(0, 3); }},
        {"seekin origin 3", false, 160, [](CGenericFile& f, uint64_t) { return f.seekin(0, 3); }},
        {"seek negative", false, 131, [](CGenericFile& f, uint64_t) { return f.seek(-1); }},
        {"seek back past start", false, 131, [](CGenericFile& f, uint64_t) { return f.seek(-1, 1); }},
        {"seekin to size", false, 132, [](CGenericFile& f, uint64_t s) { return f.seekin(static_cast<long long>(s)); }},
        {"seek to size", true, 0, [](CGenericFile& f, uint64_t s) { return f.seek(static_cast<long long>(s)); }},
        {"read at size", true, 0,
         [](CGenericFile& f, uint64_t) {
             char b[4];
             unsigned int n = 4;
             return f.read(b, n) && n == 0;
         }},
        {"read beyond size", false, 38,
         [](CGenericFile& f, uint64_t s) {
             char b[4];
             unsigned int n = 4;
             // seek accepts a target past the end in direct access and leaves the refusal to the
             // read, which gives 38.
             return f.seek(static_cast<long long>(s) + 5) && f.read(b, n);
         }},
        {"readin short", false, 30,
         [](CGenericFile& f, uint64_t s) {
             char b[8];
             unsigned int n = 8;
             // Three of the eight bytes exist. read would return true with a count of 3; readin
             // turns the shortfall into error 30.
             return f.seek(static_cast<long long>(s) - 3) && f.readin(b, n);
         }},
        {"address length 0", false, 160, [](CGenericFile& f, uint64_t) { return f.GetOffsetAddress(0, 0) != nullptr; }},
        {"address at size", false, 132, [](CGenericFile& f, uint64_t s) { return f.GetOffsetAddress(s, 1) != nullptr; }},
        {"address past end", false, 38,
         [](CGenericFile& f, uint64_t s) { return f.GetOffsetAddress(s - 10, 20) != nullptr; }},
        {"address longer than file", false, 38,
         [](CGenericFile& f, uint64_t s) { return f.GetOffsetAddress(0, static_cast<unsigned>(s) + 1) != nullptr; }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A successful seek leaves the error code as it was, so without this the "seek to size"
        // row would see the code of the row before it.
        f.cleanerror();
        EXPECT_EQ(s.ok, s.run(f, size));
        EXPECT_EQ(s.code, f.error());
    }
    unsigned int cut = 0;
    // This overload cuts the length to the end of the file and reports it, so asking for 20 bytes
    // gives an address and a length of 10, where the two-argument form failed with 38.
    raw = f.GetOffsetAddress(size - 10, 20, &cut);
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(10u, cut);
    EXPECT_EQ(0, memcmp(pattern(size - 10, 10).data(), raw, 10));

    // Operators step the position; a memory-less empty file cannot enter direct access.
    ASSERT_TRUE(f.seek(10));
    ++f;
    f += 5;
    f--;
    EXPECT_EQ(15u, f.tell());
    EXPECT_EQ(size - 15, f.rest());
    std::wstring emptyName = path(L"empty.bin");
    writeBytes(emptyName, "");
    CGenericFile e(emptyName, 0, 0, false);
    EXPECT_FALSE(e.begindirectaccess(0));
    EXPECT_EQ(110u, e.error());
}

TEST_P(WindowTest, NestedDirectAccessKeepsTheWindow) {
    CGenericFile f;
    open(f, 5 << 20);
    ASSERT_TRUE(f.begindirectaccess(0));
    unsigned char* window = f.GetRawAddress();
    ASSERT_TRUE(f.begindirectaccess(3 << 20));  // the inner level moves the window
    EXPECT_EQ(2, f.IteratorCount());
    EXPECT_EQ(uint64_t(3 << 20), f.GetMapOff());
    // Closing the inner level just lowers the count. The window stays where that level moved it,
    // at 3 MiB, and the outer level has to go on from there.
    EXPECT_TRUE(f.closedirectaccess());
    EXPECT_TRUE(f.IsIterator());
    EXPECT_NE(nullptr, f.GetRawAddress());
    EXPECT_EQ(0, memcmp(pattern(3 << 20, 100).data(), f.GetRawAddress(), 100));
    EXPECT_TRUE(f.closedirectaccess());
    EXPECT_FALSE(f.IsIterator());
    EXPECT_EQ(nullptr, f.GetRawAddress());
    EXPECT_TRUE(f.closedirectaccess());  // at depth 0 too
    EXPECT_EQ(0, f.IteratorCount());
    (void)window;
}

TEST_P(WindowTest, SmallFileLimitChanges) {
    CGenericFile f;
    open(f, 10 << 20);
    ASSERT_TRUE(f.begindirectaccess(0));
    ASSERT_TRUE(f.begindirectaccess(1 << 20));
    // The rounding makes one granule of 1, and the lower bound makes two of it. Both levels are
    // closed and opened again around the change, with the position kept.
    EXPECT_EQ(0u, f.ChangeSmallFileLimit(1));
    EXPECT_EQ(2 * G, f.sfl());
    EXPECT_EQ(2, f.IteratorCount());
    EXPECT_EQ(uint64_t(1 << 20), f.tell());
    EXPECT_EQ(2 * G, f.GetMapSize());
    EXPECT_EQ(0u, f.ChangeSmallFileLimit(3 * G + 1));
    EXPECT_EQ(4 * G, f.sfl());
    // One more than 32 bits can hold. The size is checked after the levels have been closed, so
    // the refusal leaves the depth at 0.
    EXPECT_EQ(uint64_t(KDR_ERROR_WINDOW_TOO_LARGE), f.ChangeSmallFileLimit(0x100000000ull));
    EXPECT_EQ(0, f.IteratorCount());  // direct access stays closed
}

TEST_P(WindowTest, OffsetAddressRaisesTheLimit) {
    CGenericFile f;
    open(f, 10 << 20);
    ASSERT_TRUE(f.begindirectaccess(0));
    const unsigned char* inside = static_cast<const unsigned char*>(f.GetOffsetAddress(1000, 100));
    ASSERT_NE(nullptr, inside);
    EXPECT_EQ(0u, f.tell());  // a range inside the window leaves the position alone
    // 8 MiB do not fit the present window, so the limit is raised to hold them. The window is
    // mapped or allocated anew for that, and the address in inside must not be used afterwards.
    const unsigned char* whole = static_cast<const unsigned char*>(f.GetOffsetAddress(0, 8 << 20));
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(uint32_t(8 << 20), f.sfl());
    EXPECT_EQ(0u, f.tell());
    EXPECT_EQ(0, memcmp(pattern(0, 8 << 20).data(), whole, 8 << 20));
    // Elsewhere the raised window stays raised.
    const unsigned char* late = static_cast<const unsigned char*>(f.GetOffsetAddress((9 << 20) + 5, (1 << 20) - 5));
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(0, memcmp(pattern((9 << 20) + 5, (1 << 20) - 5).data(), late, (1 << 20) - 5));
    EXPECT_EQ(uint32_t(8 << 20), f.sfl());
}

TEST_P(WindowTest, StringAddressAcrossWindowBorder) {
    std::wstring name = path(L"strings.bin");
    const uint32_t limit = GetParam().flags ? 2 * G : kMappingLimit;
    // The string starts 5 bytes before the end of the first window, so "01234" lies in it and the
    // other 15 characters and the zero byte lie behind it. The zero at 100 ends the strings tested
    // at 50 and 90.
    std::string bytes(limit + 3 * G, 'x');
    const uint64_t at = limit - 5;
    memcpy(&bytes[at], "0123456789abcdefghij", 20);
    bytes[at + 20] = 0;
    bytes[100] = 0;
    writeBytes(name, bytes);
    CGenericFile f;
    f.InitFile(name);
    ASSERT_EQ(0u, f.InitFile(0, 0, false, GetParam().flags, 0));
    ASSERT_TRUE(f.begindirectaccess(0));
    ASSERT_LT(f.GetMapEndOff(), at + 20);
    unsigned int length = 0;
    const char* s = f.GetStringAddress(at, 0, &length);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(20u, length);
    EXPECT_STREQ("0123456789abcdefghij", s);
    // A maximum stops the scan; a string that runs to the end has no address.
    length = 0;
    s = f.GetStringAddress(90, 4, &length);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(4u, length);
    s = f.GetStringAddress(50, 0, &length);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(50u, length);
    // From here to the end there are only x bytes. The scan reaches the file's size, the next
    // seekin refuses that offset, and the result is null.
    EXPECT_EQ(nullptr, f.GetStringAddress(at + 21, 0, &length));
    EXPECT_EQ(nullptr, f.GetStringAddress(f.size(), 0, &length));
}

// The pointer at the position has at least one granule (or the rest of the file) readable behind
// it: a window with less than that left after the position is moved there first. A read that ends
// near the window's end leaves the window in place, so the conversion itself must move it.
TEST_P(WindowTest, PointerConversionLeavesAGranuleBehindThePosition) {
    const uint64_t window = GetParam().flags ? 2 * G : kMappingLimit;
    const uint64_t size = 3 * window + 1000;
    CGenericFile f;
    open(f, size);
    EXPECT_EQ(nullptr, static_cast<const unsigned char*>(f)) << "no address without direct access";
    ASSERT_TRUE(f.begindirectaccess(0));
    struct Case {
        uint64_t position;
        bool byReading;  // from the start of the first window, else by seek
    } cases[] = {
        {window - G / 2, true}, {window - 1, true}, {0, false},         {window - G / 2, false},
        {2 * window + 5, false}, {size - 10, false}, {window / 2, false},
    };
    std::vector<unsigned char> buffer(static_cast<size_t>(window));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << (c.byReading ? " by reading" : " by seek"));
        if (c.byReading) {
            ASSERT_TRUE(f.seek(0));
            ASSERT_EQ(0u, f.GetMapOff());
            // The whole range from 0 to the position is inside the first window, so read copies it
            // without moving the window. For the row at window - 1 a single byte is left in the
            // window, and the conversion has to move it to a start one G before its old end.
            unsigned int count = static_cast<unsigned int>(c.position);
            ASSERT_TRUE(f.read(buffer.data(), count));
            ASSERT_EQ(c.position, f.tell());
            ASSERT_LT(f.GetMapEndOff(), c.position + G) << "the read moved the window already";
        } else {
            ASSERT_TRUE(f.seek(static_cast<long long>(c.position)));
        }
        const unsigned char* p = static_cast<const unsigned char*>(f);
        ASSERT_NE(nullptr, p);
        const uint64_t want = size - c.position < G ? size - c.position : G;
        EXPECT_LE(f.GetMapOff(), c.position);
        EXPECT_GE(f.GetMapEndOff(), c.position + want);
        EXPECT_EQ(0, memcmp(pattern(c.position, static_cast<size_t>(want)).data(), p, static_cast<size_t>(want)));
    }
}

TEST_P(WindowTest, ResizeToThePositionRestoresTheDepth) {
    std::wstring name = path(L"r.bin");
    makeFile(name, 1 << 20);
    CGenericFile f;
    f.InitFile(name);
    ASSERT_EQ(0u, f.InitFile(1, 0, false, GetParam().flags, 0));
    ASSERT_TRUE(f.begindirectaccess(0));
    // A negative position opens the second level without moving the position or the window.
    ASSERT_TRUE(f.begindirectaccess(-1));
    ASSERT_TRUE(f.seek(300000));
    // -1 cuts the file at the position, here 300000. resize closes both levels for that, goes back
    // to position 0 and opens them again.
    EXPECT_EQ(0u, f.resize(-1, false));
    EXPECT_EQ(300000u, f.size());
    EXPECT_EQ(0u, f.tell());
    EXPECT_EQ(2, f.IteratorCount());
    EXPECT_EQ(0u, f.resize(100000, true));
    EXPECT_EQ(0, f.IteratorCount());
    f.CloseFile();
    EXPECT_EQ(size_t(100000), readBytes(name).size());
}

// The simulated window keeps the bytes the new window shares with the old one: a change made to the
// file behind the object shows only in the part that was read again.
TEST_F(FileTest, SimulatedWindowsReuseTheOverlap) {
    std::wstring name = path(L"sim.bin");
    makeFile(name, 1 << 20);
    CGenericFile f;
    f.InitFile(name);
    ASSERT_EQ(0u, f.InitFile(0, 0, true, KDR_GF_SIMULATED, 0));
    EXPECT_EQ(2 * G, f.sfl());
    ASSERT_TRUE(f.begindirectaccess(0));
    HANDLE other = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    auto poke = [other](uint64_t offset) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset);
        DWORD n;
        ASSERT_TRUE(WriteFile(other, "!", 1, &n, &ov));
    };
    // The first window, [0, 128 KiB), is already filled, so none of the three changes is in it
    // yet. The seek to 70 KiB moves the window to [64 KiB, 192 KiB): the bytes from 64 to 128 KiB
    // are moved within memory and those from 128 to 192 KiB are read, which shows the change at
    // 150 KiB and leaves the one at 100 KiB unseen.
    poke(100 * 1024);  // inside the part both windows share
    poke(150 * 1024);  // only in the new window
    poke(10 * 1024);   // only in the first window
    ASSERT_TRUE(f.seek(70 * 1024));
    EXPECT_EQ(uint64_t(G), f.GetMapOff());
    const unsigned char* w = f.GetRawAddress();
    EXPECT_EQ(patternAt(100 * 1024), w[100 * 1024 - G]);
    EXPECT_EQ('!', w[150 * 1024 - G]);
    // Backwards: the shared part is kept again, the part before it is read.
    ASSERT_TRUE(f.seek(5));
    EXPECT_EQ(0u, f.GetMapOff());
    w = f.GetRawAddress();
    EXPECT_EQ('!', w[10 * 1024]);
    EXPECT_EQ(patternAt(100 * 1024), w[100 * 1024]);
    CloseHandle(other);
}

TEST_F(FileTest, WritableWindowsOverAReadOnlyFile) {
    std::wstring name = path(L"ro.bin");
    const uint32_t size = 6 << 20;
    makeFile(name, size);
    CGenericFile f(name, 0, 0, false);
    ASSERT_EQ(0u, f.error());
    EXPECT_FALSE(f.HasWritableMap());
    ASSERT_TRUE(f.begindirectaccess(0));
    // The open level was a read-only one. It is closed, and two levels are opened with
    // copy-on-write pages, so the writes below change the window and not the file.
    ASSERT_TRUE(f.begindirectaccessw(10));
    EXPECT_EQ(2, f.IteratorCount());
    EXPECT_EQ(-1, f.IsWritableMap());
    unsigned int count = 4;
    ASSERT_TRUE(f.seekwritein(10, "ABCD", count));
    EXPECT_EQ(0, memcmp("ABCD", f.GetRawAddress() + 10, 4));
    // A large read takes what the window holds from the window, changes included, and the rest from
    // the file.
    std::vector<unsigned char> got(5 << 20);
    std::vector<unsigned char> want = pattern(5, got.size());
    // The buffer starts at file offset 5, so the text written at offset 10 is expected at index 5.
    memcpy(want.data() + 5, "ABCD", 4);
    ASSERT_TRUE(f.seek(5));
    count = static_cast<unsigned int>(got.size());
    ASSERT_TRUE(f.readin(got.data(), count));
    EXPECT_EQ(0, memcmp(want.data(), got.data(), got.size()));
    EXPECT_EQ(uint64_t(5 + got.size()), f.tell());
    f.closedirectaccess();
    f.closedirectaccess();
    EXPECT_EQ(0, f.IsWritableMap());
    f.CloseFile();
    EXPECT_EQ(0, memcmp(pattern(0, size).data(), readBytes(name).data(), size));
}

TEST_F(FileTest, MemoryObjects) {
    unsigned char block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i + 1);
    CGenericFile m(block, 16);
    EXPECT_TRUE(m.IsMemOnly());
    EXPECT_TRUE(m.IsUserMemory());
    EXPECT_TRUE(m.IsOpen());
    EXPECT_TRUE(m.fullinmemory());
    EXPECT_EQ(16u, m.sfl());
    EXPECT_EQ(128u, m.attrib());
    ASSERT_TRUE(m.seek(14));
    EXPECT_EQ(15, m.read1());
    EXPECT_EQ(16, m.read1());
    EXPECT_EQ(-1, m.read1());
    // Reading at the end again gives -1 again and leaves the position at 16.
    EXPECT_EQ(-1, m.read1());
    EXPECT_EQ(16u, m.tell());
    ASSERT_TRUE(m.seek(3));
    EXPECT_EQ(block + 3, static_cast<unsigned char*>(m));
    EXPECT_EQ(reinterpret_cast<const unsigned short*>(block + 3), static_cast<const unsigned short*>(m));
    // Owned blocks grow by reallocation; caller blocks cannot grow.
    CGenericFile owned(8u);
    EXPECT_FALSE(owned.IsUserMemory());
    unsigned int count = 8;
    ASSERT_TRUE(owned.write("abcdefgh", count));
    EXPECT_EQ(0u, owned.resize(20, false));
    EXPECT_EQ(20u, owned.size());
    EXPECT_EQ(20u, owned.GetMapSize());
    EXPECT_EQ(0u, owned.tell());
    EXPECT_EQ(0, memcmp("abcdefgh", owned.GetRawAddress(), 8));
    EXPECT_EQ(8u, m.resize(17, false));
    // Shrinking needs no memory, so a caller's block allows it; just the sizes kept in the object
    // change.
    EXPECT_EQ(0u, m.resize(4, false));
    EXPECT_EQ(4u, m.size());
}

// A window that cannot be moved (here: the file was cut behind the object's back) leaves the object
// without a window; every operation that needs one tries again.
TEST_F(FileTest, AFailedWindowMoveIsTriedAgain) {
    std::wstring name = path(L"cut.bin");
    std::string bytes(1 << 20, 'x');
    memcpy(&bytes[1000], "found", 6);
    writeBytes(name, bytes);
    CGenericFile f(name, 0, 0, true);
    ASSERT_EQ(0u, f.error());
    // With the default limit the 1 MiB file would be mapped whole and no seek would move anything.
    // At the smallest limit the window at 0 ends at 128 KiB, and 300 KiB needs a move.
    ASSERT_EQ(0u, f.ChangeSmallFileLimit(1));
    HANDLE other = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    SetFilePointer(other, 200 * 1024, nullptr, FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(other));
    CloseHandle(other);
    ASSERT_TRUE(f.begindirectaccess(0));
    // The object still holds the old size of 1 MiB, so the target passes its own check and the
    // mapping is what fails.
    EXPECT_FALSE(f.seek(300 * 1024));  // beyond what is left
    EXPECT_EQ(nullptr, f.GetRawAddress());
    EXPECT_EQ(1, f.IteratorCount());
    struct Step {
        const char* what;
        bool (*run)(CGenericFile&);
    } steps[] = {
        {"string", [](CGenericFile& f) {
             unsigned int n = 0;
             const char* s = f.GetStringAddress(1000, 0, &n);
             return s && n == 5 && !strcmp(s, "found");
         }},
        {"address", [](CGenericFile& f) {
             const char* s = static_cast<const char*>(f.GetOffsetAddress(1000, 6));
             return s && !strcmp(s, "found");
         }},
        {"byte", [](CGenericFile& f) { return f.seek(1000) && f.read1() == 'f'; }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Fails again on purpose: a step that succeeded has brought a window back, and the next
        // one must start without it.
        ASSERT_FALSE(f.seek(300 * 1024));
        EXPECT_TRUE(s.run(f));
    }
}
