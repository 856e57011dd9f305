// The tracker client against the stand-in driver, started from the test as a kernel service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/win.h"
#include "kdrCmnOS.h"
#include "kdrbs/paths.h"
#include "kdrbs/usn.h"
#include "system/tests/tracker_service.h"
#include "system/usn_tracker.h"
#include "testing/kdr_test.h"

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

void writeFile(const std::wstring& path, const std::string& bytes) {
    ASSERT_TRUE(kdrtest::writeFileBytes(path, bytes.data(), bytes.size()));
}

// One byte written over the first one: same size, new contents.
void touchFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "#", 1, &written, nullptr);
    CloseHandle(h);
}

std::wstring nativeOf(const std::wstring& path) {
    std::vector<wchar_t> out(path.size() + 128);
    if (!ConvertDosPathToNtPath(path.c_str(), out.data(), static_cast<uint32_t>(out.size()))) return L"";
    return out.data();
}

// A record of one of the three forms for a file; the file form holds a kdrCmnOS file object.
class Record {
public:
    enum Form { byPath, byNtPath, byFile };
    Record(Form form, const std::wstring& path) : m_path(path), m_native(nativeOf(path)) {
        if (form == byPath) m_record.path = m_path.c_str();
        if (form == byNtPath) m_record.ntPath = m_native.c_str();
        if (form == byFile) {
            dep_fsOpenFile(m_path.c_str(), KDR_OPEN_MODE_READ, &m_file, 0);
            m_record.file = m_file;
        }
    }
    ~Record() { dep_fsCloseFile(m_file); }
    const UsnCheckpointRecord* get() const { return &m_record; }

private:
    std::wstring m_path, m_native;
    void* m_file = nullptr;
    UsnCheckpointRecord m_record{nullptr, nullptr, nullptr};
};

class Tracker : public ::testing::Test {
protected:
    void SetUp() override {
        m_service = kdrtest::TrackerService::shared();
        ASSERT_NE(m_service, nullptr) << narrow(kdrtest::TrackerService::reason());
        ASSERT_EQ(usnOpenTracker(&m_tracker, m_service->device().c_str()), 0u);
        ASSERT_NE(m_tracker, nullptr);
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_folder = kdrtest::scratchFolder(L"tracker-" + std::wstring(name.begin(), name.end()));
    }
    void TearDown() override {
        if (m_tracker) {
            EXPECT_EQ(usnCloseTracker(m_tracker), 0u);
        }
    }
    uint32_t validate(Record::Form form, const std::wstring& path, uint32_t low, uint32_t high) {
        Record r(form, path);
        uint32_t answer = 77;
        EXPECT_EQ(usnValidateFileCheckpoint(m_tracker, r.get(), low, high, &answer), 0u);
        return answer;
    }

    kdrtest::TrackerService* m_service = nullptr;
    void* m_tracker = nullptr;
    std::wstring m_folder;
};

const Record::Form kForms[] = {Record::byPath, Record::byNtPath, Record::byFile};

TEST_F(Tracker, CreateValidateMaskDeleteInEveryRecordForm) {
    for (Record::Form form : kForms) {
        SCOPED_TRACE(static_cast<int>(form));
        const std::wstring file = m_folder + L"\\file" + std::to_wstring(form) + L".txt";
        writeFile(file, "contents");
        uint32_t answer = 77;
        {
            Record r(form, file);
            ASSERT_EQ(usnCreateFileCheckpoint(m_tracker, r.get(), 5, 0x80000001u, &answer), 0u);
            EXPECT_EQ(answer, 1u);
        }
        EXPECT_EQ(validate(form, file, 5, 0x80000001u), 1u);
        EXPECT_EQ(validate(form, file, 1, 0), 1u);           // a part of the checkpoint's bits
        EXPECT_EQ(validate(form, file, 2, 0), 0u);           // a bit it does not carry
        {
            Record r(form, file);
            uint64_t mask = 1;
            answer = 77;
            EXPECT_EQ(usnGetMaskFileCheckpoint(m_tracker, r.get(), &mask, &answer), 0u);
            EXPECT_EQ(mask, 0x8000000100000005ull);
            EXPECT_EQ(answer, 1u);
        }
        // The other forms name the same checkpoint.
        for (Record::Form other : kForms) EXPECT_EQ(validate(other, file, 5, 0), 1u);

        touchFile(file);
        EXPECT_EQ(validate(form, file, 5, 0), 0u);
        {
            Record r(form, file);
            ASSERT_EQ(usnCreateFileCheckpoint(m_tracker, r.get(), 8, 0, nullptr), 0u);
        }
        EXPECT_EQ(validate(form, file, 8, 0), 1u);
        EXPECT_EQ(validate(form, file, 5, 0), 0u);  // a new state starts with the new bits only
        {
            Record r(form, file);
            answer = 77;
            EXPECT_EQ(usnDeleteFileCheckpoint(m_tracker, r.get(), 0, 0, &answer), 0u);
            EXPECT_EQ(answer, 1u);
        }
        EXPECT_EQ(validate(form, file, 8, 0), 0u);
        {
            Record r(form, file);
            uint64_t mask = 1;
            EXPECT_EQ(usnGetMaskFileCheckpoint(m_tracker, r.get(), &mask, &answer), 0u);
            EXPECT_EQ(mask, 0u);
            EXPECT_EQ(answer, 0u);
        }
    }
}

// The file wins over both paths, the native path over the drive-letter one.
TEST_F(Tracker, RecordPrecedence) {
    const std::wstring marked = m_folder + L"\\marked.txt", plain = m_folder + L"\\plain.txt";
    writeFile(marked, "m");
    writeFile(plain, "p");
    const UsnCheckpointRecord create{marked.c_str(), nullptr, nullptr};
    ASSERT_EQ(usnCreateFileCheckpoint(m_tracker, &create, 1, 0, nullptr), 0u);
    void* markedFile = nullptr;
    void* plainFile = nullptr;
    ASSERT_EQ(dep_fsOpenFile(marked.c_str(), KDR_OPEN_MODE_READ, &markedFile, 0), 0u);
    ASSERT_EQ(dep_fsOpenFile(plain.c_str(), KDR_OPEN_MODE_READ, &plainFile, 0), 0u);
    const std::wstring markedNative = nativeOf(marked), plainNative = nativeOf(plain);
    const struct {
        UsnCheckpointRecord record;
        uint32_t valid;
    } cases[] = {
        {{plain.c_str(), plainNative.c_str(), markedFile}, 1},
        {{marked.c_str(), markedNative.c_str(), plainFile}, 0},
        {{plain.c_str(), markedNative.c_str(), nullptr}, 1},
        {{marked.c_str(), plainNative.c_str(), nullptr}, 0},
        {{marked.c_str(), nullptr, nullptr}, 1},
    };
    for (const auto& c : cases) {
        uint32_t answer = 77;
        EXPECT_EQ(usnValidateFileCheckpoint(m_tracker, &c.record, 1, 0, &answer), 0u);
        EXPECT_EQ(answer, c.valid);
    }
    dep_fsCloseFile(markedFile);
    dep_fsCloseFile(plainFile);
}

TEST_F(Tracker, BadRecordsAndFiles) {
    uint32_t answer = 77;
    EXPECT_EQ(usnValidateFileCheckpoint(m_tracker, nullptr, 0, 0, &answer), 160u);
    EXPECT_EQ(answer, 0u);
    const UsnCheckpointRecord empty{nullptr, nullptr, nullptr};
    answer = 77;
    EXPECT_EQ(usnCreateFileCheckpoint(m_tracker, &empty, 0, 0, &answer), 160u);
    EXPECT_EQ(answer, 0u);
    uint64_t mask = 5;
    EXPECT_EQ(usnGetMaskFileCheckpoint(m_tracker, &empty, &mask, &answer), 160u);
    EXPECT_EQ(mask, 0u);
    // The conversion's error, nothing sent.
    const UsnCheckpointRecord relative{L"relative\\file.txt", nullptr, nullptr};
    EXPECT_EQ(usnCreateFileCheckpoint(m_tracker, &relative, 0, 0, &answer), 13u);
    // A file that is not there gets no checkpoint.
    const std::wstring missing = m_folder + L"\\missing.txt";
    const UsnCheckpointRecord absent{missing.c_str(), nullptr, nullptr};
    answer = 77;
    EXPECT_EQ(usnCreateFileCheckpoint(m_tracker, &absent, 1, 0, &answer), 0u);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(usnValidateFileCheckpoint(m_tracker, &absent, 1, 0, &answer), 0u);
    EXPECT_EQ(answer, 0u);

    // The volume check goes by file only.
    const std::wstring file = m_folder + L"\\volume.txt";
    writeFile(file, "v");
    Record byPath(Record::byPath, file), byFile(Record::byFile, file);
    EXPECT_EQ(usnCheckVolume(m_tracker, byPath.get(), &answer), 160u);
    answer = 77;
    EXPECT_EQ(usnCheckVolume(m_tracker, byFile.get(), &answer), 0u);
    EXPECT_EQ(answer, 1u);
}

// The driver's own checks of the blocks it is sent: malformed input fails, a handle it cannot reach
// is answered "not valid".
TEST_F(Tracker, DriverRefusesMalformedBlocks) {
    HANDLE device = static_cast<HANDLE>(m_tracker);
    uint8_t out[16];
    DWORD got = 0;
    const uint8_t noNul[12] = {1, 0, 0, 0, 0, 0, 0, 0, 'C', 0, ':', 0};
    EXPECT_FALSE(DeviceIoControl(device, USN_CONTROL_CODE(3), const_cast<uint8_t*>(noNul), sizeof noNul, out, 16,
                                 &got, nullptr));
    EXPECT_EQ(GetLastError(), 87u);
    const uint8_t odd[11] = {1, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0};
    EXPECT_FALSE(DeviceIoControl(device, USN_CONTROL_CODE(3), const_cast<uint8_t*>(odd), sizeof odd, out, 16, &got,
                                 nullptr));
    uint32_t handleBlock[4] = {1, 0, 0x7FFFFFF0u, 0};
    EXPECT_FALSE(DeviceIoControl(device, USN_CONTROL_CODE(4), handleBlock, sizeof handleBlock, out, 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), 122u);
    memset(out, 0xEE, sizeof out);
    ASSERT_TRUE(DeviceIoControl(device, USN_CONTROL_CODE(4), handleBlock, sizeof handleBlock, out, 16, &got, nullptr));
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
    EXPECT_FALSE(DeviceIoControl(device, USN_CONTROL_CODE(16), nullptr, 0, out, 16, &got, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, 0x2A7C4004u, nullptr, 0, out, 16, &got, nullptr));  // another access
    wchar_t path[] = L"x";
    EXPECT_FALSE(DeviceIoControl(device, USN_CONTROL_CODE(14), path, 4, out, 4, &got, nullptr));
}

TEST_F(Tracker, DatabaseRequests) {
    const std::wstring inside = m_folder + L"\\db", outside = m_folder + L"\\other";
    CreateDirectoryW(inside.c_str(), nullptr);
    CreateDirectoryW(outside.c_str(), nullptr);
    std::vector<std::wstring> files;
    for (int i = 0; i < 3; ++i) files.push_back(inside + L"\\f" + std::to_wstring(i));
    files.push_back(outside + L"\\g");
    for (const std::wstring& f : files) {
        writeFile(f, "x");
        const UsnCheckpointRecord r{f.c_str(), nullptr, nullptr};
        ASSERT_EQ(usnCreateFileCheckpoint(m_tracker, &r, 1, 0, nullptr), 0u);
    }
    uint32_t answer = 77, count = 77;
    EXPECT_EQ(usnSaveDatabase(m_tracker, inside.c_str(), &answer), 0u);
    EXPECT_EQ(answer, 3u);
    EXPECT_EQ(usnGetCommitedRecordsCount(m_tracker, &count), 0u);
    const uint32_t committed = count;
    EXPECT_GE(committed, 3u);
    EXPECT_EQ(usnSaveAll(m_tracker, &answer), 0u);
    EXPECT_GE(answer, 4u);
    EXPECT_EQ(usnSetWorkingFolder(m_tracker, m_folder.c_str(), &answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(usnSetWorkingFolder(m_tracker, nullptr, &answer), 0u);

    // Clean drops the changed file's checkpoint; obsolete the deleted one's.
    touchFile(files[0]);
    uint32_t before = 0;
    EXPECT_EQ(usnClean(m_tracker, &before), 0u);
    EXPECT_EQ(validate(Record::byPath, files[1], 1, 0), 1u);
    DeleteFileW(files[1].c_str());
    EXPECT_EQ(usnCleanObsoleteDBS(m_tracker, &answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(usnPurgeDatabase(m_tracker, inside.c_str(), &answer), 0u);
    EXPECT_EQ(answer, 1u);  // f2 was the last one below inside
    EXPECT_EQ(validate(Record::byPath, files[3], 1, 0), 1u);
    EXPECT_EQ(usnPurgeDatabase(m_tracker, nullptr, &answer), 0u);
    EXPECT_GE(answer, 1u);
    EXPECT_EQ(validate(Record::byPath, files[3], 1, 0), 0u);

    // The driver counts clean requests: usnClean sends two.
    uint32_t after = 0;
    EXPECT_EQ(usnClean(m_tracker, &after), 0u);
    EXPECT_EQ(after, before + 2);

    // A path that cannot be converted is not sent.
    answer = 77;
    EXPECT_EQ(usnPurgeDatabase(m_tracker, L"no drive", &answer), 13u);
    EXPECT_EQ(answer, 0u);
}

// A tree of a few hundred files checkpointed in one walk; a wrong serial refuses the walk first.
TEST_F(Tracker, DirectoryWalk) {
    std::vector<std::wstring> files;
    for (int d = 0; d < 6; ++d) {
        std::wstring dir = m_folder + L"\\d" + std::to_wstring(d);
        CreateDirectoryW(dir.c_str(), nullptr);
        if (d % 2) {
            dir += L"\\deeper";
            CreateDirectoryW(dir.c_str(), nullptr);
        }
        for (int f = 0; f < 50; ++f) files.push_back(dir + L"\\file" + std::to_wstring(f) + L".bin");
    }
    for (const std::wstring& f : files) writeFile(f, "data");
    ASSERT_EQ(files.size(), 300u);

    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(L"Z:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(usnCreateDirCheckpoint(m_tracker, m_folder.c_str(), serial ^ 1, 4, 0), 34u);
    EXPECT_EQ(usnCreateDirCheckpoint(m_tracker, (L"\\\\?\\" + m_folder).c_str(), serial ^ 1, 4, 0), 34u);
    EXPECT_EQ(validate(Record::byPath, files[0], 4, 0), 0u);

    ASSERT_EQ(usnCreateDirCheckpoint(m_tracker, m_folder.c_str(), serial, 4, 0), 0u);
    size_t valid = 0;
    for (const std::wstring& f : files) valid += validate(Record::byNtPath, f, 4, 0);
    EXPECT_EQ(valid, files.size());

    // With a trailing separator the same tree is walked.
    ASSERT_EQ(usnCreateDirCheckpoint(m_tracker, (m_folder + L"\\").c_str(), 0, 8, 0), 0u);
    valid = 0;
    for (const std::wstring& f : files) valid += validate(Record::byPath, f, 12, 0);
    EXPECT_EQ(valid, files.size());

    EXPECT_EQ(usnCreateDirCheckpoint(m_tracker, (m_folder + L"\\nothing here").c_str(), 0, 4, 0), 3u);
    EXPECT_EQ(usnCreateDirCheckpoint(m_tracker, (L"Z:\\" + std::wstring(256, L'x')).c_str(), 0, 4, 0), 111u);
    EXPECT_EQ(usnCreateDirCheckpoint(m_tracker, nullptr, 0, 4, 0), 160u);
}

// A null tracker opens the default device for the call.
TEST_F(Tracker, NullTrackerForm) {
    const std::wstring file = m_folder + L"\\null.txt";
    writeFile(file, "n");
    const UsnCheckpointRecord r{file.c_str(), nullptr, nullptr};
    uint32_t answer = 77;
    ASSERT_EQ(usnCreateFileCheckpoint(nullptr, &r, 16, 0, &answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(usnValidateFileCheckpoint(nullptr, &r, 16, 0, &answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(usnGetCommitedRecordsCount(nullptr, &answer), 0u);
    EXPECT_EQ(usnClean(nullptr, &answer), 0u);
    EXPECT_EQ(usnCreateDirCheckpoint(nullptr, m_folder.c_str(), 0, 32, 0), 0u);
    EXPECT_EQ(validate(Record::byPath, file, 48, 0), 1u);
}

TEST(TrackerAbsent, TheOpenErrorAndNothingElse) {
    void* tracker = reinterpret_cast<void*>(1);
    EXPECT_EQ(usnOpenTracker(&tracker, L"kdrNoSuchTrackerDevice"), 2u);
    EXPECT_EQ(tracker, nullptr);
    EXPECT_EQ(usnOpenTracker(&tracker, std::wstring(188, L'n').c_str()), 160u);
    EXPECT_EQ(usnOpenTracker(nullptr, L"x"), 160u);
    EXPECT_EQ(usnCloseTracker(nullptr), 160u);

    // Every request with a null tracker reports the open error and zeroes its out values.
    const std::wstring saved = kdr::sys::defaultTrackerDevice();
    kdr::sys::setDefaultTrackerDevice(L"kdrNoSuchTrackerDevice");
    const UsnCheckpointRecord r{L"C:\\windows\\win.ini", nullptr, nullptr};
    uint32_t answer = 77;
    uint64_t mask = 77;
    EXPECT_EQ(usnValidateFileCheckpoint(nullptr, &r, 1, 0, &answer), 2u);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(usnGetMaskFileCheckpoint(nullptr, &r, &mask, &answer), 2u);
    EXPECT_EQ(mask, 0u);
    answer = 77;
    EXPECT_EQ(usnClean(nullptr, &answer), 2u);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(usnSaveAll(nullptr, &answer), 2u);
    EXPECT_EQ(usnCreateDirCheckpoint(nullptr, L"C:\\windows", 0, 1, 0), 2u);
    kdr::sys::setDefaultTrackerDevice(saved == USN_DEFAULT_DEVICE ? L"" : saved);
}

}  // namespace
