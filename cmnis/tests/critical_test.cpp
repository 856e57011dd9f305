// The critical-file list: searchable as the caller does (binary search over UTF-16 code units of
// upper-case names) and its flags within the defined values.
#include "kdrCmnIS.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// Searches the half-open range [lo, hi), which is right only while the list ascends strictly in
// wcscmp order. The result points into the list itself, or is null when the name is absent.
const CriticalSystemFile* find(const wchar_t* name) {
    uint32_t count = 0;
    const CriticalSystemFile* list = GetCriticalSystemFiles(&count);
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = wcscmp(list[mid].name, name);  // wchar_t is 16-bit unsigned here: code-unit order
        if (c == 0) return &list[mid];
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

TEST(Critical, SortedUpperCaseAndFlagsInRange) {
    uint32_t count = 0;
    const CriticalSystemFile* list = GetCriticalSystemFiles(&count);
    ASSERT_NE(nullptr, list);
    ASSERT_GT(count, 20u);
    // The count is optional, and repeated calls return the same list.
    EXPECT_EQ(list, GetCriticalSystemFiles(nullptr));
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << i);
        const std::wstring name = list[i].name;
        EXPECT_FALSE(name.empty());
        for (wchar_t ch : name) EXPECT_FALSE(ch >= L'a' && ch <= L'z');
        EXPECT_EQ(std::wstring::npos, name.find(L'\\'));
        // The low four bits and the next four each hold one number, not independent bits, so each
        // is compared with its largest defined value. KERNELBASE.DLL, below, combines one from
        // each group.
        EXPECT_LE(list[i].flags & 0xFu, KDRIS_CRIT_IN_SYSTEM32);
        EXPECT_LE(list[i].flags & 0xF0u, KDRIS_CRIT_SINCE_VISTA);
        EXPECT_EQ(0u, list[i].flags & ~0xFFu);
        if (i) {
            EXPECT_LT(wcscmp(list[i - 1].name, list[i].name), 0) << "ascending, no repeats";
        }
    }
}

TEST(Critical, KnownMembers) {
    struct Member { const wchar_t* name; uint32_t flags; };
    const Member members[] = {
        {L"NTDLL.DLL", KDRIS_CRIT_IN_SYSTEM32},
        {L"KERNEL32.DLL", KDRIS_CRIT_IN_SYSTEM32},
        {L"WS2_32.DLL", KDRIS_CRIT_IN_SYSTEM32},  // '_' sorts after the letters
        {L"KERNELBASE.DLL", KDRIS_CRIT_IN_SYSTEM32 | KDRIS_CRIT_SINCE_VISTA},
        {L"EXPLORER.EXE", KDRIS_CRIT_IN_WINDOWS},
        {L"WINLOGON.EXE", KDRIS_CRIT_IN_SYSTEM32},
    };
    for (const Member& m : members) {
        const CriticalSystemFile* f = find(m.name);
        // Stops the test before f is dereferenced. The name is narrowed for the message, which
        // suits these plain ASCII names.
        ASSERT_NE(nullptr, f) << std::string(m.name, m.name + wcslen(m.name));
        EXPECT_EQ(m.flags, f->flags);
    }
    EXPECT_EQ(nullptr, find(L"NOTEPAD++.EXE"));
    // The comparison is case-sensitive, so a caller must convert a name to upper case before
    // searching.
    EXPECT_EQ(nullptr, find(L"ntdll.dll")) << "names are upper case";
}

}  // namespace
