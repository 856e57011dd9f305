// What file objects cost: memory near one window while scanning a large file, and no handle or view
// left behind.
#include "file_test_util.h"

#include <psapi.h>
#include <string.h>

using namespace filetest;

namespace {

// Both counters are in bytes. Pages of a mapped file count in the working set once touched, while
// the buffer of a simulated window is committed memory and also counts as private, so the two
// modes need both numbers.
struct Usage {
    size_t workingSet, privateBytes;
};

Usage usage() {
    PROCESS_MEMORY_COUNTERS_EX c{};
    c.cb = sizeof c;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c);
    return {c.WorkingSetSize, c.PrivateUsage};
}

DWORD handleCount() {
    DWORD n = 0;
    GetProcessHandleCount(GetCurrentProcess(), &n);
    return n;
}

// Mapped views in the address space.
int viewCount() {
    int n = 0;
    MEMORY_BASIC_INFORMATION mbi;
    // The walk hops from region to region, starting at null, and ends when VirtualQuery no longer
    // fills the structure, which happens past the last address open to the process.
    for (const char* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
        // Changing the protection of some pages splits a view into several regions. Counting just
        // the region that starts at the allocation base gives one per view.
        if (mbi.State != MEM_FREE && mbi.Type == MEM_MAPPED && mbi.AllocationBase == mbi.BaseAddress) ++n;
        const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
        // Stops the walk if the next address wraps round at the top of the address space, which
        // would otherwise start it again from the bottom.
        if (next <= p) break;
        p = next;
    }
    return n;
}

// A sparse file of size bytes with an 8-byte marker (its own offset) every 256 MiB.
void makeSparse(const std::wstring& name, uint64_t size) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // For 2 GiB the markers land at 0, 256 MiB and so on up to 1792 MiB, eight in total, which is
    // the number the scan expects.
    for (uint64_t at = 0; at < size; at += 256ull << 20) {
        LARGE_INTEGER li;
        li.QuadPart = static_cast<LONGLONG>(at);
        SetFilePointerEx(h, li, nullptr, FILE_BEGIN);
        DWORD n;
        WriteFile(h, &at, 8, &n, nullptr);
    }
    // SetEndOfFile puts the end at the file pointer, which the last marker left 8 bytes after its
    // own offset, so the pointer must go to size first.
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
}

}  // namespace

TEST_F(FileTest, ScanningTwoGigabytesStaysNearOneWindow) {
    const uint64_t size = 2ull << 30;
    std::wstring name = path(L"big.bin");
    makeSparse(name, size);
    std::vector<unsigned char> buffer(1 << 20);
    for (unsigned long flags : {0ul, static_cast<unsigned long>(KDR_GF_SIMULATED)}) {
        SCOPED_TRACE(flags);
        const Usage before = usage();
        // Starting at the baseline and only rising, the peak cannot fall below it, so the unsigned
        // differences at the end do not wrap.
        Usage peak = before;
        auto sample = [&peak] {
            Usage now = usage();
            if (now.workingSet > peak.workingSet) peak.workingSet = now.workingSet;
            if (now.privateBytes > peak.privateBytes) peak.privateBytes = now.privateBytes;
        };
        CGenericFile f;
        f.InitFile(name);
        ASSERT_EQ(0u, f.InitFile(0, 0, true, flags, 0));
        ASSERT_TRUE(f.begindirectaccess(0));
        int markers = 0;
        uint64_t total = 0;
        for (;;) {
            unsigned int count = static_cast<unsigned int>(buffer.size());
            ASSERT_TRUE(f.read(buffer.data(), count));
            if (count == 0) break;
            if ((total & ((256ull << 20) - 1)) == 0) {
                uint64_t marker;
                memcpy(&marker, buffer.data(), 8);
                EXPECT_EQ(total, marker);
                ++markers;
            }
            total += count;
            if ((total & ((64 << 20) - 1)) == 0) sample();
        }
        EXPECT_EQ(size, total);
        EXPECT_EQ(8, markers);
        if (!flags) {
            // A window of 1.75 GiB finds no room in a 32-bit process: the old limit comes back.
            const uint32_t limit = f.sfl();
            EXPECT_EQ(nullptr, f.GetOffsetAddress(0, 0x70000000u));
            EXPECT_EQ(uint64_t(KDR_ERROR_WINDOW_TOO_LARGE), f.error());
            EXPECT_EQ(limit, f.sfl());
            EXPECT_EQ(1, f.IteratorCount());
        }
        // The same walk through window addresses.
        for (uint64_t at = 0; at < size; at += f.sfl() - G) {
            unsigned int n = 0;
            const unsigned char* p = static_cast<const unsigned char*>(f.GetOffsetAddress(at, f.sfl() - G, &n));
            ASSERT_NE(nullptr, p) << at;
            if ((at & ((256ull << 20) - 1)) < n) {
                uint64_t marker;
                uint64_t in = (256ull << 20) - (at & ((256ull << 20) - 1));
                if ((at & ((256ull << 20) - 1)) == 0) in = 0;
                if (in + 8 <= n) {
                    memcpy(&marker, p + in, 8);
                    EXPECT_EQ(at + in, marker);
                }
            }
            if ((at & ((64 << 20) - 1)) < f.sfl()) sample();
        }
        const size_t window = f.sfl();
        printf("[ usage    ] %s: window %zu KiB, working set +%zu KiB, private +%zu KiB\n",
               flags ? "simulated" : "mapped", window / 1024, (peak.workingSet - before.workingSet) / 1024,
               (peak.privateBytes - before.privateBytes) / 1024);
        // A few windows at most, against a 2 GiB file.
        EXPECT_LT(peak.workingSet - before.workingSet, 4 * window + (8u << 20));
        EXPECT_LT(peak.privateBytes - before.privateBytes, 2 * window + (8u << 20));
    }
    DeleteFileW(name.c_str());
}

TEST_F(FileTest, NoHandleOrViewOutlivesItsObjects) {
    std::wstring name = path(L"leaks.bin");
    makeFile(name, 12 << 20);
    // Both baselines are taken while no file object exists. The objects live in the loop body, so
    // their destructors have run before the counts are compared.
    const DWORD handles = handleCount();
    const int views = viewCount();
    for (unsigned long flags : {0ul, static_cast<unsigned long>(KDR_GF_SIMULATED)}) {
        // The previous pass left the file 10 MiB long, so it is written again at full size.
        makeFile(name, 12 << 20);
        CGenericFile a;
        a.InitFile(name);
        ASSERT_EQ(0u, a.InitFile(1, 0, true, flags, 0));
        ASSERT_TRUE(a.begindirectaccess(0));
        ASSERT_TRUE(a.begindirectaccess(5 << 20));
        unsigned char bytes[64];
        unsigned int count = sizeof bytes;
        ASSERT_TRUE(a.seekread(11 << 20, bytes, count));
        ASSERT_NE(nullptr, a.GetOffsetAddress(0, 6 << 20));
        CGenericFile b(a);
        CGenericFile c;
        c = b;
        c.Reassign(b, true);
        EXPECT_NE(nullptr, c.GetStringAddress(3 << 20, 10, nullptr));
        c.crc32block(0, 12 << 20, 0, 0);
        int depth = 0;
        a.UnlockFile(&depth);
        a.ReopenFile(&depth);
        // The system refuses to cut a file that another object still views.
        EXPECT_EQ(flags ? 0u : 1224u, a.resize(11 << 20, false));
        c.CloseFile();
        // The size must differ from the current one: in simulated mode the cut above has already
        // made it 11 MiB, and resize returns early for an unchanged size.
        EXPECT_EQ(0u, a.resize(10 << 20, false));
        ASSERT_TRUE(a.begindirectaccessw(0));
        CStr disk, temp;
        EXPECT_EQ(0u, a.GetDiskFileName(disk, temp, false, nullptr));
        CGenericFile t;
        ASSERT_EQ(0u, t.InitTempFile(0, nullptr, nullptr, 0));
        ASSERT_EQ(0u, t.CopyFileBlock(0, 1 << 20, 0, a));
        ASSERT_EQ(0u, t.InitTempFile(1, nullptr, nullptr, 0));
    }
    EXPECT_EQ(handles, handleCount());
    EXPECT_EQ(views, viewCount());
}
