// Opening files, handles and memory blocks; copies, moves and re-opening of file objects.
#include "file_test_util.h"

#include <string.h>

using namespace filetest;

namespace {

// Plays a second party that shares everything itself, so a refusal stems from the way the file is
// already open.
bool otherCanOpen(const std::wstring& name, DWORD access) {
    HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Joins the two halves of the time into one number for comparing. The structure starts zeroed, so
// a failed query gives 0.
uint64_t lastAccess(const std::wstring& name) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &d);
    return (uint64_t(d.ftLastAccessTime.dwHighDateTime) << 32) | d.ftLastAccessTime.dwLowDateTime;
}

}  // namespace

TEST_F(FileTest, OpenModesAndSharing) {
    struct Case {
        int write, create;
        bool share;
        unsigned long flags;
        // 1 is writing and 0 is reading; a reader opened with KDR_GF_READ_ALT reports -1. Under
        // KDR_GF_READ_ALT a writer still reports 1.
        signed char isWrite;
        // What another opener may do meanwhile. Without sharing, a reader still lets others read
        // and delete, while a writer lets them read and nothing more.
        bool otherReads, otherWrites, otherDeletes;
    } cases[] = {
        {0, 0, false, 0, 0, true, false, true},
        {0, 0, true, 0, 0, true, true, true},
        {0, 0, false, KDR_GF_READ_ALT, -1, true, false, true},
        {1, 0, false, 0, 1, true, false, false},
        {1, 0, true, 0, 1, true, true, true},
        {0, 1, false, 0, 1, true, false, false},   // create implies writing
        {1, 0, false, KDR_GF_READ_ALT, 1, true, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        std::wstring name = path(L"modes.bin");
        makeFile(name, 1000);
        CGenericFile f;
        f.InitFile(name);
        ASSERT_EQ(0u, f.InitFile(c.write, c.create, c.share, c.flags, 0));
        EXPECT_TRUE(f.WasFileOpened());
        EXPECT_TRUE(f.IsOpen());
        EXPECT_EQ(c.isWrite, f.IsWrite());
        EXPECT_EQ(c.isWrite == 1, f.writeaccess());
        EXPECT_EQ(c.share, f.sharemode());
        // Creating over the existing 1000 bytes empties the file.
        EXPECT_EQ(c.create ? 0u : 1000u, f.size());
        EXPECT_EQ(c.otherReads, otherCanOpen(name, GENERIC_READ));
        EXPECT_EQ(c.otherWrites, otherCanOpen(name, GENERIC_WRITE));
        EXPECT_EQ(c.otherDeletes, otherCanOpen(name, DELETE));
        EXPECT_NE(nullptr, f.GetAPIHandle());
    }
    // Create only if absent; the temporary option marks the created file.
    std::wstring name = path(L"modes.bin");
    CGenericFile f;
    f.InitFile(name);
    // A create value of -1 insists on a new file. modes.bin is still there from the loop, so the
    // open ends with ERROR_FILE_EXISTS (80).
    EXPECT_EQ(80u, f.InitFile(1, -1, false, 0, 0));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.empty());  // a failed open keeps the name and the modes
    f.InitFile(path(L"temp.bin"));
    ASSERT_EQ(0u, f.InitFile(1, 1, false, KDR_GF_OPTION_TEMP, 0));
    // 0x100 is FILE_ATTRIBUTE_TEMPORARY.
    EXPECT_EQ(0x100u, f.attrib());
    f.CloseFile();
    // Wine keeps no temporary attribute on disk.
    if (!kdrtest::underWine()) {
        EXPECT_TRUE(GetFileAttributesW(path(L"temp.bin").c_str()) & FILE_ATTRIBUTE_TEMPORARY);
    }
}

TEST_F(FileTest, OpenRefusesDevicesAndOpensFolders) {
    CGenericFile device;
    // The attribute 0x40 (FILE_ATTRIBUTE_DEVICE) is given along with an ordinary name. No such
    // file was made, so the device error instead of 2 shows that the attribute alone decides.
    device.InitFile(path(L"missing-device.bin"), 0x40);
    EXPECT_EQ(uint64_t(KDR_ERROR_NAME_IS_DEVICE), device.InitFile(0, 0, true, 0, 0));
    EXPECT_EQ(nullptr, device.GetFileHandle());

    CGenericFile missing;
    missing.InitFile(path(L"nothing.bin"));
    EXPECT_EQ(2u, missing.InitFile(0, 0, true, 0, 0));

    CGenericFile folder;
    // The local object hides the fixture's member of the same name, hence this->.
    folder.InitFile(this->folder);
    // Direct access is asked for, yet a folder has nothing to map: the open succeeds with no level
    // begun. An empty file, in contrast, makes such an open fail.
    ASSERT_EQ(0u, folder.InitFile(0, 0, true, KDR_GF_DIRECT, 0));
    EXPECT_TRUE(folder.hasattrib(0x10));
    EXPECT_EQ(0u, folder.size());
    EXPECT_EQ(0, folder.IteratorCount());
}

TEST_F(FileTest, DirectOpenWithAGivenSize) {
    std::wstring name = path(L"sized.bin");
    makeFile(name, 2 << 20);
    CGenericFile f;
    f.InitFile(name);
    // The given size limits what the object shows: 300000 bytes of a file of 2 MiB, for both the
    // size and the window.
    ASSERT_EQ(0u, f.InitFile(0, 0, false, KDR_GF_DIRECT, 300000));
    EXPECT_EQ(300000u, f.size());
    EXPECT_EQ(1, f.IteratorCount());
    EXPECT_EQ(300000u, f.GetMapSize());
    EXPECT_EQ(0, memcmp(pattern(0, 300000).data(), f.GetRawAddress(), 300000));
    // A file opened for writing grows to the given size, mapped or simulated.
    for (unsigned long mode : {0ul, static_cast<unsigned long>(KDR_GF_SIMULATED)}) {
        SCOPED_TRACE(mode);
        CGenericFile n;
        n.InitFile(path(L"grown.bin"));
        ASSERT_EQ(0u, n.InitFile(1, 1, false, KDR_GF_DIRECT | mode, 5000));
        EXPECT_EQ(5000u, n.size());
        EXPECT_EQ(5000u, n.GetMapSize());
        // The bytes added by growing read as zero, checked here at the last one.
        EXPECT_EQ(0, n.GetRawAddress()[4999]);
        unsigned int count = 4;
        // Writes at 4990 to 4993, inside the window of 5000 bytes, so the write goes to the window
        // and reaches the disk only if that window is a real mapping.
        ASSERT_TRUE(n.seekwritein(4990, "tail", count));
        n.CloseFile();
        std::string disk = readBytes(path(L"grown.bin"));
        ASSERT_EQ(5000u, disk.size());
        EXPECT_EQ(mode ? std::string(4, '\0') : "tail", disk.substr(4990, 4));  // simulated windows stay in memory
    }
    // An empty file cannot begin direct access: the open fails and leaves the object closed.
    writeBytes(path(L"zero.bin"), "");
    CGenericFile z;
    z.InitFile(path(L"zero.bin"));
    // 110 is ERROR_OPEN_FAILED.
    EXPECT_EQ(110u, z.InitFile(0, 0, false, KDR_GF_DIRECT, 0));
    EXPECT_FALSE(z.IsOpen());
}

TEST_F(FileTest, ReadingKeepsTheLastAccessTime) {
    for (bool fromHandle : {false, true}) {
        SCOPED_TRACE(fromHandle ? "opened from a handle" : "opened by name");
        std::wstring name = path(L"atime.bin");
        makeFile(name, 100000);
        // Asks for the right to change attributes and nothing else; 7 shares reading, writing and
        // deleting.
        HANDLE h = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME old{0x12345678, 0x01C00000};  // 1998
        ASSERT_TRUE(SetFileTime(h, nullptr, &old, nullptr));
        CloseHandle(h);
        // Read back from the disk, so the later comparison uses the time as the file system stored
        // it.
        const uint64_t before = lastAccess(name);
        {
            CGenericFile f;
            if (fromHandle) {
                void* object = nullptr;
                ASSERT_EQ(0u, dep_fsOpenFile(name.c_str(), KDR_OPEN_MODE_READ, &object, 0));
                // Handing over the handle must protect the access time just as opening by name
                // does.
                ASSERT_EQ(0u, f.InitFile(object, 0, true, 0, 0));
            } else {
                f.InitFile(name);
                ASSERT_EQ(0u, f.InitFile(0, 0, true, 0, 0));
            }
            std::vector<unsigned char> buffer(100000);
            unsigned int count = 100000;
            ASSERT_TRUE(f.readin(buffer.data(), count));
            // Reads through the file first and through a mapping afterwards, since either could
            // touch the access time.
            ASSERT_TRUE(f.begindirectaccess(0));
            EXPECT_EQ(patternAt(5000), static_cast<unsigned char*>(f)[5000]);
        }
        // Compared after the inner block has closed the file, so an update made on closing would
        // be noticed too.
        EXPECT_EQ(before, lastAccess(name));
    }
}

TEST_F(FileTest, OpenFromAHandle) {
    std::wstring name = path(L"handle.bin");
    makeFile(name, 5000);
    void* object = nullptr;
    ASSERT_EQ(0u, dep_fsOpenFile(name.c_str(), KDR_OPEN_MODE_READ, &object, 0));
    // Moves the handle away from 0, so that keeping the pointer and starting afresh give different
    // positions below.
    ASSERT_EQ(0u, dep_fsSetFilePointer(object, 1234, 0, nullptr));
    {
        // A duplicate keeps the caller's object usable after the file object is gone.
        CGenericFile dup;
        // KDR_GF_DUPLICATE gives the file object its own handle to close; KDR_GF_KEEP_POINTER
        // makes it carry on at 1234 instead of going to the start.
        ASSERT_EQ(0u, dup.InitFile(object, 0, true, KDR_GF_DUPLICATE | KDR_GF_KEEP_POINTER, 0));
        EXPECT_NE(object, dup.GetFileHandle());
        EXPECT_EQ(1234u, dup.tell());
        EXPECT_EQ(5000u, dup.size());
        EXPECT_EQ(patternAt(1234), dup.read1());
    }
    // Asking the handle for its size brings its attributes too.
    CGenericFile adopted;
    // The hidden attribute is a deliberate mismatch: the open has to replace it with the real
    // attributes of the file.
    adopted.InitFile(L"", FILE_ATTRIBUTE_HIDDEN);
    ASSERT_EQ(0u, adopted.InitFile(object, 0, true, 0, 0));
    EXPECT_EQ(GetFileAttributesW(name.c_str()), adopted.attrib());
    EXPECT_EQ(5000u, adopted.size());
    // Without KDR_GF_DUPLICATE the very same handle is taken over.
    EXPECT_EQ(object, adopted.GetFileHandle());
    EXPECT_EQ(0u, adopted.tell());
    EXPECT_EQ(patternAt(0), adopted.read1());
    // empty() speaks of the name, not of the content: this object is open and has 5000 bytes.
    EXPECT_TRUE(adopted.empty());
    CGenericFile none;
    // The cast selects the overload for handles, as a bare nullptr could also mean a name. 6 is
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(6u, none.InitFile(static_cast<void*>(nullptr), 0, true, 0, 0));
}

TEST_F(FileTest, MemoryKinds) {
    // The name passed with a size is not kept, which leaves rename free to set one. A second
    // rename is refused because a name is then present.
    CGenericFile named(L"ignored", 64u);
    EXPECT_TRUE(named.empty());
    EXPECT_TRUE(named.IsMemOnly());
    EXPECT_EQ(64u, named.size());
    EXPECT_TRUE(named.rename(L"now named"));
    EXPECT_FALSE(named.rename(L"again"));
    EXPECT_EQ(L"now named", text(named.GetName()));
    EXPECT_FALSE(named.existsondisk(false, false));

    // A block read from a process: here our own.
    static const char secret[] = "read through the process";
    CGenericFile copy;
    // sizeof counts the terminator, so the copied block can be compared as a string.
    ASSERT_EQ(0u, copy.InitFile(GetCurrentProcessId(), nullptr, reinterpret_cast<uintptr_t>(secret), sizeof secret));
    EXPECT_STREQ(secret, reinterpret_cast<const char*>(copy.GetRawAddress()));

    // Assignment copies an owned block and shares a caller's one.
    CGenericFile other = copy;
    EXPECT_NE(copy.GetRawAddress(), other.GetRawAddress());
    EXPECT_STREQ(secret, reinterpret_cast<const char*>(other.GetRawAddress()));
    char caller[4] = "abc";
    CGenericFile user(caller, 4);
    CGenericFile shared(user);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(caller), shared.GetRawAddress());
}

TEST_F(FileTest, GetImageSize) {
    // The size comes from two little-endian words of the header: bytes used in the last page at
    // offset 2, and the number of 512-byte pages at offset 4. For 0x90 and 3 that is 2 * 512 +
    // 0x90 = 0x490; a zero in the first word means that the last page is full.
    struct Case {
        const char* header;
        unsigned long size;
    } cases[] = {
        {"MZ\x90\x00\x03\x00", 0x490},
        {"MZ\x00\x00\x03\x00", 3 * 512},
        {"MZ\x10\x00\x00\x00", 0},  // a last page without pages
    };
    for (const Case& c : cases) {
        // The length is passed because the headers contain zero bytes, where a string would end.
        CGenericFile f(reinterpret_cast<const void*>(c.header), 6);
        EXPECT_EQ(c.size, f.GetImageSize());
        EXPECT_EQ(6u, f.tell());
    }
    CGenericFile small(reinterpret_cast<const void*>("MZ"), 2);
    // Two bytes are too few to hold both words, so the size is 0.
    EXPECT_EQ(0u, small.GetImageSize());
}

TEST_F(FileTest, UnlockAndReopenRestoreTheDepth) {
    std::wstring name = path(L"unlock.bin");
    makeFile(name, 1 << 20);
    CGenericFile f(name, 0, 0, false);
    ASSERT_TRUE(f.begindirectaccess(0));
    // Direct access nests: the second call adds a level to the first, and both must survive the
    // unlock.
    ASSERT_TRUE(f.begindirectaccess(5000));
    int depth = 0;
    // Gives up the handle and reports how many levels were open, so that ReopenFile can begin the
    // same number again.
    EXPECT_EQ(0u, f.UnlockFile(&depth));
    EXPECT_EQ(2, depth);
    EXPECT_EQ(nullptr, f.GetFileHandle());
    EXPECT_TRUE(otherCanOpen(name, GENERIC_WRITE));  // another party may use the file now
    EXPECT_EQ(0u, f.ReopenFile(&depth));
    EXPECT_EQ(2, f.IteratorCount());
    // The levels come back but the position does not: it was 5000 and is now 0.
    EXPECT_EQ(0u, f.tell());
    EXPECT_EQ(patternAt(0), f.read1());

    // A memory block stays open and gets its levels back; a handle's object has nothing to reopen.
    CGenericFile m(100u);
    ASSERT_TRUE(m.begindirectaccess(0));
    ASSERT_TRUE(m.begindirectaccess(0));
    depth = 0;
    EXPECT_EQ(0u, m.UnlockFile(&depth));
    EXPECT_EQ(2, depth);
    EXPECT_TRUE(m.IsOpen());
    EXPECT_EQ(0u, m.ReopenFile(&depth));
    EXPECT_EQ(2, m.IteratorCount());
    void* object = nullptr;
    ASSERT_EQ(0u, dep_fsOpenFile(name.c_str(), KDR_OPEN_MODE_READ, &object, 0));
    CGenericFile h;
    // This object has a handle but no name, so after unlocking there is nothing to open again.
    // ReopenFile answers ERROR_INVALID_HANDLE (6) and restores no level, although depth asks for
    // one.
    ASSERT_EQ(0u, h.InitFile(object, 0, true, KDR_GF_DIRECT, 0));
    depth = 0;
    h.UnlockFile(&depth);
    EXPECT_EQ(1, depth);
    EXPECT_EQ(6u, h.ReopenFile(&depth));
    EXPECT_EQ(0, h.IteratorCount());
}

TEST_F(FileTest, ReassignMovesEverything) {
    std::wstring name = path(L"reassign.bin");
    makeFile(name, 1 << 20);
    CGenericFile a(name, 0, 0, false);
    ASSERT_TRUE(a.begindirectaccess(4000));
    // Noted before the move, to show that handle and window are passed on as they are and not
    // opened or mapped again.
    void* file = a.GetFileHandle();
    unsigned char* window = a.GetRawAddress();
    CGenericFile b;
    // The second argument says whether the source loses its name: with false it stays named but
    // closed, with true it ends up empty.
    b.Reassign(a, false);
    EXPECT_EQ(file, b.GetFileHandle());
    EXPECT_EQ(window, b.GetRawAddress());
    EXPECT_EQ(1, b.IteratorCount());
    EXPECT_EQ(4000u, b.tell());
    EXPECT_FALSE(a.empty());  // named but closed
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(0, a.IteratorCount());
    CGenericFile c;
    c.Reassign(b, true);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(patternAt(4000), c.read1());
}

TEST_F(FileTest, AssignmentGivesItsOwnWindow) {
    std::wstring name = path(L"assign.bin");
    // 10 MiB leave room for a position of 7 MiB and 3 bytes, so the copy has to set up a window
    // far from the start.
    makeFile(name, 10 << 20);
    for (unsigned long flags : {0ul, static_cast<unsigned long>(KDR_GF_SIMULATED)}) {
        SCOPED_TRACE(flags);
        CGenericFile a;
        a.InitFile(name);
        ASSERT_EQ(0u, a.InitFile(0, 0, true, flags, 0));
        ASSERT_TRUE(a.begindirectaccess((7 << 20) + 3));
        // The size itself is one past the last byte, so seekin refuses it and leaves an error
        // behind.
        EXPECT_FALSE(a.seekin(static_cast<long long>(a.size())));  // an error the copy does not inherit
        CGenericFile b;
        b = a;
        ASSERT_EQ(0u, b.error());
        EXPECT_EQ(1, b.IteratorCount());
        EXPECT_EQ(a.tell(), b.tell());
        // Equal positions but different windows and handles: the copy must not depend on anything
        // the source may close.
        EXPECT_NE(a.GetRawAddress(), b.GetRawAddress());
        EXPECT_NE(a.GetFileHandle(), b.GetFileHandle());
        EXPECT_EQ(patternAt((7 << 20) + 3), b.read1());
        // Each moves and closes on its own.
        ASSERT_TRUE(b.seek(100));
        // The source is closed before the copy reads, so a shared handle or window would make the
        // read fail.
        a.CloseFile();
        unsigned char bytes[8];
        unsigned int count = 8;
        ASSERT_TRUE(b.readin(bytes, count));
        EXPECT_EQ(0, memcmp(pattern(100, 8).data(), bytes, 8));
    }
}

namespace {

// Asks the process token whether the backup privilege is enabled right now, not just held. A token
// that cannot be opened or a failed check counts as not enabled.
bool backupPrivilegeEnabled() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    PRIVILEGE_SET set{};
    set.PrivilegeCount = 1;
    LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &set.Privilege[0].Luid);
    BOOL held = FALSE;
    PrivilegeCheck(token, &set, &held);
    CloseHandle(token);
    return held;
}

}  // namespace

TEST_F(FileTest, PrivilegedOpenEnablesBackupOnlyForTheOpen) {
    std::wstring name = path(L"priv.bin");
    makeFile(name, 100);
    // The privilege may already be on for this process, so the test compares with this state
    // instead of expecting it to be off.
    const bool before = backupPrivilegeEnabled();
    CGenericFile f;
    f.InitFile(name);
    ASSERT_EQ(0u, f.InitFile(0, 0, true, KDR_GF_PRIVILEGED, 0));
    EXPECT_TRUE(f.IsPrivilegedAccess());
    EXPECT_EQ(patternAt(0), f.read1());
    EXPECT_EQ(before, backupPrivilegeEnabled());
    // Re-opening keeps the privileged mode.
    f.UnlockFile(nullptr);
    ASSERT_EQ(0u, f.ReopenFile(nullptr));
    EXPECT_TRUE(f.IsPrivilegedAccess());
}

TEST_F(FileTest, AHandleThatCannotBeMappedGetsSimulatedWindows) {
    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    DWORD n;
    // The five bytes wait in the pipe's buffer. The write end can therefore be closed before
    // reading, and a read for more would end instead of waiting.
    ASSERT_TRUE(WriteFile(writeEnd, "piped", 5, &n, nullptr));
    CloseHandle(writeEnd);
    void* object = nullptr;
    ASSERT_EQ(0u, dep_fsAttachHandle(readEnd, &object));
    EXPECT_EQ(uint32_t(KDR_HANDLE_NOT_MAPPABLE), dep_fsGetHandleFlags(object));
    CGenericFile f;
    f.InitFile(L"", 0x80);  // known attributes and a given size: nothing to ask the pipe
    // A pipe cannot be positioned, so the pointer is left alone. The given 5 is also the size
    // reported below.
    ASSERT_EQ(0u, f.InitFile(object, 0, true, KDR_GF_KEEP_POINTER, 5));
    EXPECT_TRUE(f.IsSimulatedMap());
    EXPECT_EQ(2 * G, f.sfl());
    EXPECT_EQ(5u, f.size());
    // Zeroed, so the five bytes read are followed by a terminator for the string comparison.
    char bytes[8] = {};
    unsigned int count = 5;
    ASSERT_TRUE(f.read(bytes, count));
    EXPECT_EQ(5u, count);
    EXPECT_STREQ("piped", bytes);
}
