// Temporary files, ranges (copy, fill, checksum) and whole-file operations.
#include "file_test_util.h"
#include "kdrCmnIS.h"

#include <set>
#include <string.h>

using namespace filetest;

namespace {

using kdrtest::folderEntries;

// Accepts unp, then decimal digits, then .tmp, with case mattering. The shortest match has eight
// characters, such as unp7.tmp.
bool isTempName(const std::wstring& name) {
    // The length is tested first, so name.size() - 4 cannot wrap around for a short name.
    if (name.size() < 8 || name.compare(0, 3, L"unp") || name.compare(name.size() - 4, 4, L".tmp")) return false;
    for (size_t i = 3; i < name.size() - 4; ++i)
        if (name[i] < L'0' || name[i] > L'9') return false;
    return true;
}

// Cuts off everything up to the last backslash. With no backslash find_last_of returns npos, and
// npos + 1 wraps to 0, so the whole name comes back.
std::wstring leaf(const CStr& name) {
    std::wstring s = text(name);
    return s.substr(s.find_last_of(L'\\') + 1);
}

}  // namespace

// The kinds build on each other: the file made through a stays on disk, is opened again by number
// for kind 4, and finally serves as the name that is already taken.
TEST_F(FileTest, TempFilesOfEveryKind) {
    // Kind 1: two different empty files, closed again.
    CGenericFile a, b;
    // With no seed passed in, each call has to find its own number, which is why the two names
    // must differ.
    ASSERT_EQ(0u, a.InitTempFile(1, nullptr, nullptr, 0));
    ASSERT_EQ(0u, b.InitTempFile(1, nullptr, nullptr, 0));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_NE(text(a.GetName()), text(b.GetName()));
    EXPECT_EQ(folder + L"\\" + leaf(a.GetName()), text(a.GetName()));
    EXPECT_TRUE(isTempName(leaf(a.GetName()))) << text(a.GetName());
    EXPECT_EQ("", readBytes(text(a.GetName())));

    // Kind 0 keeps the new file open for writing; with 0x20 in direct access.
    CGenericFile open;
    // The kind sits in the low bits and the KDR_TEMP flags are combined with it, so 0 is written
    // out just to show the kind.
    ASSERT_EQ(0u, open.InitTempFile(0 | KDR_TEMP_SHARE, nullptr, nullptr, 0));
    EXPECT_TRUE(open.IsOpen());
    EXPECT_TRUE(open.writeaccess());
    EXPECT_TRUE(open.sharemode());
    CGenericFile mapped;
    // A new file has no bytes to map, so the size of 4096 is what gives direct access its window.
    ASSERT_EQ(0u, mapped.InitTempFile(0 | KDR_TEMP_DIRECT, nullptr, nullptr, 4096));
    EXPECT_EQ(1, mapped.IteratorCount());
    EXPECT_EQ(4096u, mapped.GetMapSize());

    // Kind 2 makes a folder.
    CGenericFile dir;
    ASSERT_EQ(0u, dir.InitTempFile(2, nullptr, nullptr, 0));
    EXPECT_EQ(0x10u, dir.attrib());
    EXPECT_TRUE(GetFileAttributesW(text(dir.GetName()).c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // Kind 3 only finds a free name and hands out its number.
    size_t before = folderEntries(folder).size();
    unsigned long seed = 0;
    CGenericFile probe;
    ASSERT_EQ(0u, probe.InitTempFile(3, nullptr, &seed, 0));
    EXPECT_NE(0u, seed);
    // The number handed out is the one in the name: a seed of 42 stands for unp42.tmp in the
    // temporary folder.
    EXPECT_EQ(folder + L"\\unp" + std::to_wstring(seed) + L".tmp", text(probe.GetName()));
    EXPECT_EQ(before, folderEntries(folder).size());

    // Kind 4 opens an existing temporary file by its number: reading, or writing with 0x40.
    std::wstring aLeaf = leaf(a.GetName());
    // Takes the digits out of the name by dropping three characters in front and four behind. For
    // unp123.tmp the length is 10, so 10 - 7 = 3 characters are taken from index 3, giving 123.
    unsigned long number = std::stoul(aLeaf.substr(3, aLeaf.size() - 7));
    CGenericFile reopened;
    ASSERT_EQ(0u, reopened.InitTempFile(4, nullptr, &number, 0));
    EXPECT_EQ(-1, reopened.IsWrite());
    // The reader was opened without KDR_TEMP_SHARE, so it has to let go of the file before the
    // writer asks for it.
    reopened.CloseFile();
    CGenericFile writer;
    ASSERT_EQ(0u, writer.InitTempFile(4 | KDR_TEMP_OPEN_WRITE | KDR_TEMP_SHARE, nullptr, &number, 0));
    EXPECT_EQ(1, writer.IsWrite());
    unsigned long missing = 999999999;
    CGenericFile none;
    // Kind 4 does not create what it cannot find; 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(2u, none.InitTempFile(4, nullptr, &missing, 0));

    // A fixed seed that is taken is not retried; kinds 5 to 7 do not exist.
    CGenericFile taken;
    // The number still belongs to the file made through a, so creation stops with
    // ERROR_FILE_EXISTS (80). The object must then drop the name, or its cleanup could hit a file
    // it did not create.
    EXPECT_EQ(80u, taken.InitTempFile(1, nullptr, &number, 0));
    EXPECT_TRUE(exists(text(a.GetName())));  // not ours to remove
    EXPECT_TRUE(taken.empty());
    for (unsigned long kind : {5ul, 6ul, 7ul}) {
        CGenericFile bad;
        // 160 is ERROR_BAD_ARGUMENTS.
        EXPECT_EQ(160u, bad.InitTempFile(kind, nullptr, nullptr, 0));
    }
}

TEST_F(FileTest, TempFileMakesAMissingFolder) {
    std::wstring deeper = folder + L"\\not\\yet";
    // Creates the parent but not the last level, so InitTempFile has exactly one folder to make.
    CreateDirectoryW((folder + L"\\not").c_str(), nullptr);
    // The path has to be set before InitTempFile, which builds its name from it.
    fsSetKodraTempPath(deeper.c_str());
    CGenericFile f;
    ASSERT_EQ(0u, f.InitTempFile(1, nullptr, nullptr, 0));
    EXPECT_EQ(deeper, text(f.GetName()).substr(0, deeper.size()));
    EXPECT_TRUE(exists(text(f.GetName())));
}

TEST_F(FileTest, ExportedTempFileName) {
    wchar_t buffer[MAX_PATH];
    unsigned int n = fsGetKodraTempFileName(buffer, MAX_PATH);
    ASSERT_GT(n, 0u);
    // The returned length leaves out the terminator, so it equals wcslen.
    EXPECT_EQ(wcslen(buffer), n);
    EXPECT_TRUE(exists(buffer));
    size_t before = folderEntries(folder).size();
    // Clears the thread's error value, so that the 122 checked below (ERROR_INSUFFICIENT_BUFFER)
    // must come from the failing call.
    SetLastError(0);
    // The shortest name, folder\unpN.tmp, has no room for its terminator.
    EXPECT_EQ(0u, fsGetKodraTempFileName(buffer, static_cast<unsigned int>(folder.size() + 9)));
    EXPECT_EQ(122u, GetLastError());
    // A name that does not fit must not leave its file in the folder, since the caller would never
    // learn what to delete.
    EXPECT_EQ(before, folderEntries(folder).size());
    EXPECT_EQ(0u, fsGetKodraTempFileName(nullptr, MAX_PATH));
    EXPECT_EQ(before, folderEntries(folder).size());
}

// Arguments run destination, length, source, source object. A value of ~0 in the first three
// stands for the destination's position, the rest of the source and the source's position.
TEST_F(FileTest, CopyFileBlockWithinAndBetweenObjects) {
    struct Case {
        uint64_t size, destination, length, source;
    } cases[] = {
        {300, 10, 100, 0},               // overlapping forwards: copied backwards
        {300, 0, 100, 10},               // overlapping backwards: copied forwards
        {400000, 1000, 200000, 0},       // several 64 KiB pieces, backwards
        {400000, 5, 300000, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        std::wstring name = path(L"copy.bin");
        makeFile(name, c.size);
        std::vector<unsigned char> want = pattern(0, static_cast<size_t>(c.size));
        // memmove copes with overlap, so it models the wanted result. In the first case bytes 0 to
        // 99 land at 10 to 109; a plain forward copy would overwrite bytes 10 to 99 before reading
        // them.
        memmove(want.data() + c.destination, want.data() + c.source, static_cast<size_t>(c.length));
        {
            // The inner block ends the life of f, so the file is closed before its bytes are read
            // back.
            CGenericFile f(name, 1, 0, false);
            ASSERT_EQ(0u, f.CopyFileBlock(c.destination, c.length, c.source, f));
        }
        std::string disk = readBytes(name);
        ASSERT_EQ(c.size, disk.size());
        EXPECT_EQ(0, memcmp(want.data(), disk.data(), want.size()));

        // The same in memory, and from the file into a memory block.
        CGenericFile m(static_cast<unsigned int>(c.size));
        CGenericFile src(name, 0, 0, true);
        // The length ~0 means all that is left of the source, here the whole file, which exactly
        // fills the block.
        ASSERT_EQ(0u, m.CopyFileBlock(0, ~0ull, 0, src));
        EXPECT_EQ(0, memcmp(disk.data(), m.GetRawAddress(), disk.size()));
        // Source and destination are swapped, so the overlap now runs the other way: the first
        // case moves 10 to 109 down to 0 to 99. The position must end behind the written range, at
        // 0 + 100.
        ASSERT_EQ(0u, m.CopyFileBlock(c.source, c.length, c.destination, m));
        EXPECT_EQ(c.source + c.length, m.tell());
    }
    CGenericFile small(16u);
    CGenericFile src(path(L"copy.bin"), 0, 0, true);
    // Writing 10 bytes at 10 would end at 20, beyond the 16 of the block, and a memory block does
    // not grow: ERROR_WRITE_FAULT (29). The next call reads past the same end and gets
    // ERROR_READ_FAULT (30).
    EXPECT_EQ(29u, small.CopyFileBlock(10, 10, 0, src));
    EXPECT_EQ(30u, small.CopyFileBlock(0, 10, 10, small));
    EXPECT_EQ(0u, small.CopyFileBlock(0, 0, 0, src));

    // From a file by name, at the destination's position.
    std::wstring target = path(L"target.bin");
    CGenericFile t(target, 1, 1, false);
    unsigned int count = 3;
    ASSERT_TRUE(t.write("abc", count));
    makeFile(path(L"named.bin"), 100);
    // Writing "abc" left the position at 3, and ~0 continues from there. Source bytes 7 to 56
    // follow, so the file ends up with 3 + 50 = 53 bytes.
    ASSERT_EQ(0u, t.CopyFileBlock(~0ull, 50, 7, path(L"named.bin").c_str()));
    t.CloseFile();
    std::string got = readBytes(target);
    ASSERT_EQ(53u, got.size());
    EXPECT_EQ(0, memcmp(pattern(7, 50).data(), got.data() + 3, 50));
    EXPECT_EQ(2u, t.CopyFileBlock(0, 10, 0, path(L"absent.bin").c_str()));

    // All three taken from the objects: the destination's position, the source's position and the rest
    // of the source.
    CGenericFile from(path(L"named.bin"), 0, 0, true);
    ASSERT_TRUE(from.seek(40));
    CGenericFile to(path(L"rest.bin"), 1, 1, false);
    count = 2;
    ASSERT_TRUE(to.write("xy", count));
    // The source stands at 40 of 100, so 60 bytes are copied behind the two already written, which
    // makes 62.
    ASSERT_EQ(0u, to.CopyFileBlock(~0ull, ~0ull, ~0ull, from));
    to.CloseFile();
    got = readBytes(path(L"rest.bin"));
    ASSERT_EQ(62u, got.size());
    EXPECT_EQ("xy", got.substr(0, 2));
    EXPECT_EQ(0, memcmp(pattern(40, 60).data(), got.data() + 2, 60));
}

TEST_F(FileTest, FillFileBlock) {
    std::wstring name = path(L"fill.bin");
    makeFile(name, 200000);
    {
        CGenericFile f(name, 1, 0, false);
        // The range is larger than 64 KiB. It covers 10 up to but not including 150010, where the
        // position then stands.
        ASSERT_EQ(0u, f.FillFileBlock(10, 150000, 'z'));
        EXPECT_EQ(150010u, f.tell());
        // Origin 2 counts from the end. Position and length are then both taken from the object,
        // leaving zero bytes to fill, which must succeed without growing the file.
        ASSERT_TRUE(f.seek(0, 2));
        EXPECT_EQ(0u, f.FillFileBlock(~0ull, ~0ull, 'q'));  // nothing left at the end
        EXPECT_EQ(200000u, f.size());
    }
    std::string disk = readBytes(name);
    ASSERT_EQ(200000u, disk.size());
    EXPECT_EQ(std::string(150000, 'z'), disk.substr(10, 150000));
    // Bytes 9 and 150010 are the direct neighbours of the filled range, so a fill that is off by
    // one at either end shows up here.
    EXPECT_EQ(char(patternAt(9)), disk[9]);
    EXPECT_EQ(char(patternAt(150010)), disk[150010]);

    CGenericFile m(8u);
    // From offset 2 the rest of the 8 bytes is 6. The explicit length below is not cut down in
    // that way: 4 + 5 = 9 is past the end and fails.
    EXPECT_EQ(0u, m.FillFileBlock(2, ~0ull, 'x'));
    EXPECT_EQ(0, memcmp("xxxxxx", m.GetRawAddress() + 2, 6));
    EXPECT_EQ(29u, m.FillFileBlock(4, 5, 'y'));
}

TEST_F(FileTest, Crc32BlockOverWindows) {
    std::wstring name = path(L"crc.bin");
    const uint64_t size = 9 << 20;
    makeFile(name, size);
    std::vector<unsigned char> all = pattern(0, static_cast<size_t>(size));
    // The ranges are the whole file, an uneven start far inside, a length running past the end,
    // and a start beyond the end.
    struct Case {
        uint64_t offset, length;
    } ranges[] = {{0, size}, {12345, 5 << 20}, {size - 10, 100}, {size + 5, 10}};
    for (unsigned long flags : {0ul, static_cast<unsigned long>(KDR_GF_SIMULATED)}) {
        CGenericFile f;
        // InitFile with a name just stores it; the call with five arguments opens the file.
        f.InitFile(name);
        ASSERT_EQ(0u, f.InitFile(0, 0, true, flags, 0));
        for (const Case& r : ranges) {
            SCOPED_TRACE(r.offset);
            // Repeats the clamping expected from crc32block. For the start size - 10 and length
            // 100 it gives 10 bytes; for size + 5 it gives none, and the checksum stays at its
            // start value.
            uint64_t from = r.offset < size ? r.offset : size;
            uint32_t n = static_cast<uint32_t>(r.length < size - from ? r.length : size - from);
            for (unsigned long kind = 0; kind < 4; ++kind) {
                // Kinds 0 and 1 are 32 bits wide and start from all ones; kinds 2 and 3 are 16
                // bits wide and start from zero.
                uint32_t start = kind < 2 ? 0xFFFFFFFFu : 0;
                uint32_t want = start;
                switch (kind) {
                case 0: want = crcUpdate32(all.data() + from, n, start); break;
                case 1: want = crcUpdate32c(all.data() + from, n, start); break;
                case 2: want = crcGenerate16(all.data() + from, n, start) & 0xFFFF; break;
                case 3: want = crcGenerate16c(all.data() + from, n, start) & 0xFFFF; break;
                }
                EXPECT_EQ(want, f.crc32block(r.offset, r.length, kind, start)) << kind;
                // The inversion flips all 32 bits for the 16-bit kinds too: a result of 0 becomes
                // 0xFFFFFFFF.
                EXPECT_EQ(~want, f.crc32block(r.offset, r.length, kind | KDR_CRC_INVERT, start)) << kind;
            }
            // A kind without a checksum behind it hands the start value back unchanged.
            EXPECT_EQ(0x1234u, f.crc32block(r.offset, r.length, 9, 0x1234));
            EXPECT_EQ(0, f.IteratorCount());  // the direct access it began is closed again
        }
    }
    CGenericFile m(reinterpret_cast<const void*>("123456789"), 9);
    // These nine digits are the customary check input for CRC-32, and 0xCBF43926 is its published
    // result, so this line does not depend on the helper functions used above.
    EXPECT_EQ(0xCBF43926u, m.crc32block(0, 9, KDR_CRC_INVERT, 0xFFFFFFFF));
}

TEST_F(FileTest, DeleteAndAttributes) {
    std::wstring name = path(L"del.bin");
    writeBytes(name, "x");
    CGenericFile f(name, 0, 0, true);
    EXPECT_EQ(0u, f.SetFileAttributesW(FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY);
    // The second argument decides whether the object forgets its name. With false the name stays,
    // so the next delete can be tried on the same object.
    EXPECT_EQ(0u, f.DeleteFileW(false, false));  // closes first and clears the read-only flag
    EXPECT_FALSE(exists(name));
    EXPECT_FALSE(f.empty());
    EXPECT_EQ(0u, f.DeleteFileW(false, true));  // nothing left to remove
    EXPECT_TRUE(f.empty());

    std::wstring dir = path(L"dir");
    CreateDirectoryW(dir.c_str(), nullptr);
    writeBytes(dir + L"\\inside.txt", "y");
    CGenericFile d;
    d.InitFile(dir);
    // Without the first argument a folder must be empty to go, otherwise ERROR_DIR_NOT_EMPTY
    // (145). The name is dropped even though the delete failed, so it is set again before the next
    // try.
    EXPECT_EQ(145u, d.DeleteFileW(false, true));  // not empty
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(exists(dir));
    d.InitFile(dir);
    // With true the folder goes together with the file inside it.
    EXPECT_EQ(0u, d.DeleteFileW(true, false));
    EXPECT_FALSE(exists(dir));
    CGenericFile m(4u);
    // A memory block has no file to mark, and that counts as success.
    EXPECT_EQ(0u, m.SetFileAttributesW(FILE_ATTRIBUTE_READONLY));
}

TEST_F(FileTest, MoveFileModes) {
    struct Case {
        const char* what;
        // 0 copies, 1 moves, and -1 moves but removes the source even when the move fails.
        int mode;
        bool targetFolder, targetFile, keepOpen;
        unsigned long result;
        bool sourceStays;
        // Not compared when the target is a folder.
        std::string targetContent;
    } cases[] = {
        {"copy a closed file", 0, false, false, false, 0, true, "source"},
        {"move onto a file", 1, false, true, false, 0, false, "source"},
        {"move an open file", 1, false, false, true, 0, false, "source"},
        {"copy an open file", 0, false, true, true, 0, true, "source"},
        {"move onto a folder", 1, true, false, false, 80, true, ""},
        {"move onto a folder, dropping the source", -1, true, false, false, 80, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring source = path(L"src.txt"), target = path(L"dst.txt");
        // The target of the previous round may be a file, a folder or absent, so these removals
        // may fail and their results are ignored.
        if (GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(target.c_str());
        DeleteFileW(target.c_str());
        writeBytes(source, "source");
        if (c.targetFolder) CreateDirectoryW(target.c_str(), nullptr);
        if (c.targetFile) writeBytes(target, "old target");
        CGenericFile f;
        f.InitFile(source);
        // Without keepOpen the object knows just the name; with it, the move has to deal with a
        // file it holds open itself.
        if (c.keepOpen) {
            ASSERT_EQ(0u, f.InitFile(0, 0, true, 0, 0));
        }
        EXPECT_EQ(c.result, f.MoveFileW(target.c_str(), c.mode));
        EXPECT_EQ(c.sourceStays, exists(source));
        if (!c.targetFolder) {
            EXPECT_EQ(c.targetContent, readBytes(target));
        }
        // Closed before the cleanup, so that no handle of this round stands in the way of the next
        // one.
        f.CloseFile();
        RemoveDirectoryW(target.c_str());
    }
    // An open folder goes by name: a copy fails, a move to another volume moves it whole (Wine) or
    // fails (Windows); it never becomes an empty file.
    std::wstring dir = path(L"movedir");
    CreateDirectoryW(dir.c_str(), nullptr);
    writeBytes(dir + L"\\kept.txt", "kept");
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The first three characters are the root of the Windows drive, such as C:\. The process id
    // keeps test runs at the same time apart.
    std::wstring elsewhere = std::wstring(windows, 3) + L"kdr-movedir-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_NE(towupper(folder[0]), towupper(elsewhere[0]));  // scratch folders live on another drive
    // Handles both a folder and a plain file at that name. The content goes first, because
    // RemoveDirectoryW takes empty folders alone.
    auto removeElsewhere = [&elsewhere] {
        DeleteFileW((elsewhere + L"\\kept.txt").c_str());
        RemoveDirectoryW(elsewhere.c_str());
        DeleteFileW(elsewhere.c_str());
    };
    removeElsewhere();
    // The copy comes first: it has to fail and leave the folder in place for the move that
    // follows.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        CGenericFile d;
        d.InitFile(dir);
        ASSERT_EQ(0u, d.InitFile(0, 0, true, 0, 0));
        unsigned long rc = d.MoveFileW(elsewhere.c_str(), mode);
        EXPECT_TRUE(mode != 0 || rc != 0);
        // Whatever the outcome, the content must be whole in one place: still at the source after
        // a failure, at the target after a success.
        EXPECT_EQ("kept", readBytes((rc ? dir : elsewhere) + L"\\kept.txt"));
        EXPECT_EQ(rc == 0, exists(elsewhere));
    }
    removeElsewhere();
    CGenericFile f;
    // An empty object and a null target give ERROR_BAD_ARGUMENTS (160).
    EXPECT_EQ(160u, f.MoveFileW(nullptr, 1));
    // A memory block becomes a file; a closed memory object has nothing to move.
    CGenericFile m(reinterpret_cast<const void*>("block"), 5);
    EXPECT_EQ(0u, m.MoveFileW(path(L"fromblock.txt").c_str(), 0));
    EXPECT_EQ("block", readBytes(path(L"fromblock.txt")));
    m.CloseFile();
    // Closing gave up the block, so there is no content left to write and the result is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(2u, m.MoveFileW(path(L"again.txt").c_str(), 1));
}

TEST_F(FileTest, DiskNamesForAnyContent) {
    std::wstring name = path(L"ondisk.txt");
    writeBytes(name, "on disk");
    CGenericFile f(name, 0, 0, true);
    CStr disk, temp;
    // Starts with a value that is not null, so the check below proves that the call itself cleared
    // it.
    wchar_t* buffer = reinterpret_cast<wchar_t*>(1);
    ASSERT_EQ(0u, f.GetDiskFileName(disk, temp, false, &buffer));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(name, text(disk));
    // The file already has a name on disk, so no temporary copy is made and temp stays empty.
    EXPECT_EQ(L"", text(temp));
    CGenericFile::FreeDiskFileName(buffer);

    CGenericFile m(reinterpret_cast<const void*>("in memory"), 9);
    ASSERT_EQ(0u, m.GetDiskFileName(disk, temp, false, nullptr));
    // Memory content is written to a temporary file first. Both strings then carry its name, and a
    // filled temp tells the caller that there is a file to remove.
    EXPECT_EQ(text(disk), text(temp));
    EXPECT_TRUE(isTempName(leaf(disk)));
    EXPECT_EQ("in memory", readBytes(text(disk)));

    CGenericFile closed;
    closed.InitFile(path(L"never.txt"));
    // A name without an open file is not enough. The failure also clears disk, which still held
    // the name from the call before.
    EXPECT_EQ(2u, closed.GetDiskFileName(disk, temp, false, nullptr));
    EXPECT_EQ(L"", text(disk));

    // A folder is no file: open or not, there is nothing to name (no empty copy either).
    std::wstring dir = path(L"adir");
    CreateDirectoryW(dir.c_str(), nullptr);
    CGenericFile d;
    d.InitFile(dir);
    ASSERT_EQ(0u, d.InitFile(0, 0, true, 0, 0));
    // Opening the folder succeeded, so the refusal has to come from GetDiskFileName; the count
    // shows that it wrote no temporary file on the way.
    size_t before = folderEntries(folder).size();
    EXPECT_EQ(2u, d.GetDiskFileName(disk, temp, true, nullptr));
    EXPECT_EQ(L"", text(disk));
    EXPECT_EQ(before, folderEntries(folder).size());
}
