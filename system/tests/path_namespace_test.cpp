// The conversions between native, drive-letter and volume GUID paths, on the prefix's volumes (C: and
// Z:), with every capacity up to the one needed and the fallbacks of systems without the newer
// volume functions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/win.h"
#include "kdrbs/paths.h"
#include "system/path_namespace.h"
#include "system/tests/guarded_buffer.h"

namespace {

using kdrtest::GuardedBuffer;
using Convert = std::function<int(const wchar_t*, wchar_t*, uint32_t)>;

// What the system itself says of a drive: its native device and its volume GUID name (no '\').
struct Drive {
    std::wstring root, native, guid;
};

Drive driveOf(wchar_t letter) {
    Drive d;
    d.root = std::wstring(1, letter) + L":\\";
    wchar_t text[600];
    const wchar_t device[3] = {letter, L':', 0};
    if (QueryDosDeviceW(device, text, 600)) d.native = text;
    if (GetVolumeNameForVolumeMountPointW(d.root.c_str(), text, 600)) {
        d.guid = text;
        d.guid.pop_back();
    }
    return d;
}

wchar_t missingDrive() {
    const DWORD present = GetLogicalDrives();
    for (wchar_t l = L'Q'; l <= L'Y'; ++l)
        if (!(present & (1u << (l - L'A')))) return l;
    return 0;
}

struct Result {
    bool ok;
    DWORD error;
    std::wstring text;
    bool guardIntact;
};

Result run(const Convert& fn, const wchar_t* path, size_t capacity) {
    GuardedBuffer out(capacity);
    SetLastError(0xDEAD);
    const bool ok = fn(path, out.data(), out.size()) != 0;
    return {ok, GetLastError(), ok ? out.text() : std::wstring(), out.guardIntact()};
}

const Convert kGuidToNt = ConvertGuidPathToNtPath;
const Convert kDosToNt = ConvertDosPathToNtPath;
const Convert kNtToGuid = ConvertNtPathToGuidPath;
const Convert kNtToDos = ConvertNtPathToDosPath;

class PathNamespace : public ::testing::TestWithParam<wchar_t> {};

TEST_P(PathNamespace, DriveBothWays) {
    const Drive d = driveOf(GetParam());
    ASSERT_FALSE(d.native.empty());
    ASSERT_FALSE(d.guid.empty());
    for (const std::wstring rest : {L"", L"windows", L"some dir\\file.txt"}) {
        SCOPED_TRACE(rest);
        const std::wstring dos = d.root + rest, native = d.native + L"\\" + rest, guid = d.guid + L"\\" + rest;
        for (const auto& [name, fn, from, to] : {std::tuple{"guid->nt", kGuidToNt, dos, native},
                                                 std::tuple{"guid->nt", kGuidToNt, guid, native},
                                                 std::tuple{"dos->nt", kDosToNt, dos, native},
                                                 std::tuple{"nt->guid", kNtToGuid, native, guid},
                                                 std::tuple{"nt->dos", kNtToDos, native, dos}}) {
            SCOPED_TRACE(name);
            const Result r = run(fn, from.c_str(), 600);
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.text, to);
            EXPECT_TRUE(r.guardIntact);
        }
    }
}

// A capacity of exactly the text's length (no room for the NUL) fails with 122, and no capacity
// below it lets anything be written past it.
TEST_P(PathNamespace, EveryCapacityBelowTheNeededOne) {
    const Drive d = driveOf(GetParam());
    const std::wstring dos = d.root + L"folder\\file", native = d.native + L"\\folder\\file",
                       guid = d.guid + L"\\folder\\file";
    for (const auto& [name, fn, from, to] : {std::tuple{"guid->nt", kGuidToNt, guid, native},
                                             std::tuple{"dos->nt", kDosToNt, dos, native},
                                             std::tuple{"nt->guid", kNtToGuid, native, guid},
                                             std::tuple{"nt->dos", kNtToDos, native, dos}}) {
        SCOPED_TRACE(name);
        for (size_t capacity = 0; capacity <= to.size(); ++capacity) {
            const Result r = run(fn, from.c_str(), capacity);
            EXPECT_FALSE(r.ok) << capacity;
            EXPECT_TRUE(r.guardIntact) << capacity;
            if (capacity == to.size()) {
                EXPECT_EQ(r.error, 122u);
            }
        }
        const Result fits = run(fn, from.c_str(), to.size() + 1);
        EXPECT_TRUE(fits.ok);
        EXPECT_EQ(fits.text, to);
        EXPECT_TRUE(fits.guardIntact);
    }
}

INSTANTIATE_TEST_SUITE_P(Prefix, PathNamespace, ::testing::Values(L'C', L'Z'),
                         [](const auto& info) { return std::string(1, static_cast<char>(info.param)); });

TEST(PathNamespaceErrors, NullEmptyAndMalformed) {
    wchar_t out[64];
    const Drive c = driveOf(L'C');
    struct Case {
        const char* name;
        Convert fn;
        const wchar_t* path;
        bool nullOut;
        DWORD error;
    } cases[] = {
        {"guid->nt null path", kGuidToNt, nullptr, false, 160},
        {"guid->nt null out", kGuidToNt, L"C:\\", true, 160},
        {"guid->nt empty", kGuidToNt, L"", false, 13},
        {"guid->nt relative", kGuidToNt, L"windows\\x", false, 13},
        {"guid->nt no separator", kGuidToNt, L"C:windows", false, 13},
        {"guid->nt prefix only", kGuidToNt, L"\\\\?\\", false, 13},
        {"guid->nt prefix without separator", kGuidToNt, L"\\\\?\\C:", false, 13},
        {"dos->nt null path", kDosToNt, nullptr, false, 160},
        {"dos->nt null out", kDosToNt, L"C:\\", true, 160},
        {"dos->nt empty", kDosToNt, L"", false, 13},
        {"dos->nt volume path", kDosToNt, L"\\\\?\\C:\\x", false, 13},
        {"nt->guid null path", kNtToGuid, nullptr, false, 160},
        {"nt->guid empty", kNtToGuid, L"", false, 3},
        {"nt->guid unknown device", kNtToGuid, L"\\Device\\NoSuchVolume7\\x", false, 3},
        {"nt->guid null out", kNtToGuid, (c.native + L"\\x").c_str(), true, 1784},
        {"nt->dos null out", kNtToDos, L"\\Device\\HarddiskVolume1\\x", true, 160},
        {"nt->dos null path", kNtToDos, nullptr, false, 160},
        {"nt->dos unknown device", kNtToDos, L"\\Device\\NoSuchVolume7\\x", false, 3},
    };
    const std::wstring keep = c.native + L"\\x";  // the pointer above stays valid
    (void)keep;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetLastError(0);
        EXPECT_FALSE(k.fn(k.path, k.nullOut ? nullptr : out, 64));
        EXPECT_EQ(GetLastError(), k.error);
    }
}

TEST(PathNamespaceErrors, DevicesThatAreNotThere) {
    const wchar_t missing = missingDrive();
    ASSERT_NE(missing, 0);
    const std::wstring path = std::wstring(1, missing) + L":\\x";
    for (const Convert& fn : {kGuidToNt, kDosToNt}) {
        const Result r = run(fn, path.c_str(), 300);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, 2u);
        EXPECT_TRUE(r.guardIntact);
    }
    const Result volume = run(kGuidToNt, L"\\\\?\\Volume{00000000-0000-0000-0000-00000000ffff}\\x", 300);
    EXPECT_FALSE(volume.ok);
    EXPECT_TRUE(volume.guardIntact);
    // A device whose name only begins like a volume's is another device.
    const std::wstring longer = driveOf(L'C').native + L"0\\x";
    for (const Convert& fn : {kNtToGuid, kNtToDos}) {
        const Result r = run(fn, longer.c_str(), 300);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, 3u);
        EXPECT_TRUE(r.guardIntact);
    }
}

TEST(PathNamespaceErrors, LongPathsEmbeddedNulsAndPrefixes) {
    const Drive c = driveOf(L'C');
    // 32,767 characters: converted when the output has room, else 122 with nothing past the output.
    const std::wstring longDos = L"C:\\" + std::wstring(32764, L'a');
    const std::wstring longNative = c.native + L"\\" + std::wstring(32764, L'a');
    for (const Convert& fn : {kGuidToNt, kDosToNt}) {
        const Result small = run(fn, longDos.c_str(), 32767);
        EXPECT_FALSE(small.ok);
        EXPECT_EQ(small.error, 122u);
        EXPECT_TRUE(small.guardIntact);
        const Result big = run(fn, longDos.c_str(), 70000);
        EXPECT_TRUE(big.ok);
        EXPECT_TRUE(big.text == longNative);
        EXPECT_TRUE(big.guardIntact);
    }
    // The way back goes through a volume GUID path of at most 520 characters.
    const Result back = run(kNtToDos, longNative.c_str(), 70000);
    EXPECT_FALSE(back.ok);
    EXPECT_EQ(back.error, 122u);
    EXPECT_TRUE(back.guardIntact);
    // The text ends at an embedded NUL.
    const wchar_t embedded[] = L"C:\\ab\0cd";
    const Result cut = run(kGuidToNt, embedded, 300);
    EXPECT_TRUE(cut.ok);
    EXPECT_EQ(cut.text, c.native + L"\\ab");
    // "\\?\C:\..." names the drive's device as well.
    const Result prefixed = run(kGuidToNt, L"\\\\?\\C:\\x", 300);
    EXPECT_TRUE(prefixed.ok);
    EXPECT_EQ(prefixed.text, c.native + L"\\x");
    // Wildcards in a folder never let the mount-point walk report another entry.
    const Result wild = run(kDosToNt, L"C:\\win*\\x", 300);
    EXPECT_TRUE(wild.ok);
    EXPECT_EQ(wild.text, c.native + L"\\win*\\x");
}

// Without the newer functions: native to drive-letter through the drive letters' devices, nothing
// to volume GUID paths, and no mounted folders followed.
TEST(PathNamespaceFallbacks, OlderSystems) {
    const Drive z = driveOf(L'Z');
    kdr::sys::VolumeFunctions none;
    GuardedBuffer out(300);
    const std::wstring native = z.native + L"\\tmp\\x";
    ASSERT_TRUE(kdr::sys::ntPathToDosPath(none, native.c_str(), out.data(), out.size()));
    EXPECT_EQ(out.text(), L"Z:\\tmp\\x");
    // The letter, its colon and the rest, with the NUL: exactly that much room is needed.
    const std::wstring rest = L"\\tmp\\x";
    GuardedBuffer tight(static_cast<uint32_t>(rest.size() + 2));
    SetLastError(0);
    EXPECT_FALSE(kdr::sys::ntPathToDosPath(none, native.c_str(), tight.data(), tight.size()));
    EXPECT_EQ(GetLastError(), 122u);
    EXPECT_TRUE(tight.guardIntact());
    // The device alone has no path inside it.
    EXPECT_FALSE(kdr::sys::ntPathToDosPath(none, z.native.c_str(), out.data(), out.size()));
    EXPECT_FALSE(kdr::sys::ntPathToGuidPath(none, native.c_str(), out.data(), out.size()));
    ASSERT_TRUE(kdr::sys::dosPathToNtPath(none, L"Z:\\tmp\\x", out.data(), out.size()));
    EXPECT_EQ(out.text(), native);

    // With the enumeration but without GetVolumePathNamesForVolumeNameW: the letter loop again.
    kdr::sys::VolumeFunctions noNames = kdr::sys::systemVolumeFunctions();
    noNames.getVolumePathNamesForVolumeName = nullptr;
    ASSERT_TRUE(kdr::sys::ntPathToDosPath(noNames, native.c_str(), out.data(), out.size()));
    EXPECT_EQ(out.text(), L"Z:\\tmp\\x");
    EXPECT_TRUE(out.guardIntact());
}

}  // namespace
