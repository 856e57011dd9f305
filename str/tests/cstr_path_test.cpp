// CStr as a path: composing, cutting and comparing.
#include "str/tests/str_test_util.h"

namespace {

// Feeds paths to CStr, calls one member at a time and compares the return code and the text left
// behind with tables of cases. The rows that fail are checked for their text too, so the tables
// also record what a refused call does to the object. Output objects start with other content
// where it matters whether a call clears them. The tests build their own objects and pass nothing
// to each other.
class CStrPath : public AttachedLibrary {};

// A null separator means a backslash. The separator is added unless the text already ends with the
// whole of it, so "x|" with "|>" becomes "x||>in". Empty text gets no separator, and a null part
// adds the separator alone.
TEST_F(CStrPath, AddFilePart) {
    struct Case {
        const wchar_t *text, *part, *sep, *expected;
    } cases[] = {
        {L"a\\", L"b", nullptr, L"a\\b"}, {L"", L"b", nullptr, L"b"},   {L"a", L"b", nullptr, L"a\\b"},
        {L"x|>", L"in", L"|>", L"x|>in"}, {L"x", L"in", L"|>", L"x|>in"}, {L"x|", L"in", L"|>", L"x||>in"},
        {L"a", nullptr, nullptr, L"a\\"},  {L"", nullptr, nullptr, L""},
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        EXPECT_EQ(0u, s.AddFilePart(c.part, c.sep));
        EXPECT_EQ(c.expected, textOf(s)) << c.text;
    }
    // The part may be the text itself, which the separator's append can move.
    CStr self(std::wstring(40, L's'));
    self.AddFilePart(self, nullptr);
    EXPECT_EQ(std::wstring(40, L's') + L"\\" + std::wstring(40, L's'), textOf(self));
}

// Backslashes at the end are dropped first, then the last part goes with the whole run before it:
// "C:\dir\\" loses "dir" and leaves "C:". Code 259 means there was no part to cut, and the text
// stays as it was, even if it is all backslashes.
TEST_F(CStrPath, DelFilePart) {
    struct Case {
        const wchar_t *text, *pattern, *expected;
        unsigned long rc;
    } cases[] = {
        {L"C:\\dir\\file", nullptr, L"C:\\dir", 0},    {L"C:\\dir\\file\\", nullptr, L"C:\\dir", 0},
        {L"C:\\dir\\\\", nullptr, L"C:", 0},           {L"file", nullptr, L"file", 259},
        {L"C:\\file", nullptr, L"C:", 0},              {L"\\x", nullptr, L"", 0},
        {L"\\\\\\", nullptr, L"\\\\\\", 259},          {L"a\\\\\\b", nullptr, L"a", 0},
        {L"a|>b|>c", L"|>", L"a|>b", 0},               {L"a|>b", L"|>", L"a", 0},
        // One character past a custom pattern is looked at, so a trailing "|>" is still a boundary.
        {L"a|>b|>", L"|>", L"a|>b", 0},                {L"a", L"|>", L"a", 259},
        {L"", nullptr, L"", 259},
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        EXPECT_EQ(c.rc, s.DelFilePart(c.pattern)) << c.text;
        EXPECT_EQ(c.expected, textOf(s)) << c.text;
    }
}

TEST_F(CStrPath, CountPathParts) {
    struct Case {
        // A std::wstring rather than a pointer, so that the row with an embedded NUL keeps all
        // eight characters given by its length.
        std::wstring text;
        int parts;
    } cases[] = {
        {L"", 0},           {L"\\\\", 0},        {L"\\a", 1},       {L"a\\b\\", 2},
        {L"a\\b\\c", 3},    {L"\\a\\b\\", 2},    {L"a\\b\\..", 2},  {L"a\\\\b", 3},
        {L"a\\.\\b", 3},    {L"C:\\x\\y.z", 3},  {L"a", 1},
        // The walk ends at an embedded NUL.
        {std::wstring(L"a\\b\0\\c\\d", 8), 2},
    };
    // One separator at the start or end adds no part, and neither does a closing "..", so "a\b\.."
    // gives 2. An empty part or a "." in the middle does count: "a\\b" and "a\.\b" both give 3.
    for (const Case& c : cases) EXPECT_EQ(c.parts, CStr(c.text).CountPathParts()) << c.text;
}

TEST_F(CStrPath, DelTrailingFolderSeparator) {
    struct Case {
        const wchar_t* text;
        // The first flag removes the whole run instead of one separator. The second keeps one
        // after a drive, a volume name or when nothing else is left, and even adds it to a bare
        // "C:". The third lets '/' count as a separator. A colon elsewhere makes no root:
        // "C:\dir:\" loses its backslash.
        bool all, keepRoot, slashToo;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\x\\\\", true, true, true, L"C:\\x"},   {L"C:\\x\\\\", false, true, true, L"C:\\x\\"},
        {L"C:\\\\", true, true, true, L"C:\\"},       {L"C:\\", true, false, true, L"C:"},
        {L"C:", true, true, true, L"C:\\"},          {L"C:", true, false, true, L"C:"},             {L"\\\\/", true, true, true, L"\\"},
        {L"C:\\x/", true, true, false, L"C:\\x/"},    {L"C:\\x/\\", true, true, true, L"C:\\x"},
        {L"x:y\\", true, true, true, L"x:y"},         {L"", true, true, true, L""},
        {L"\\\\?\\Volume{1b3b1b3b-0000-0000-0000-000000000000}\\\\", true, true, true,
         L"\\\\?\\Volume{1b3b1b3b-0000-0000-0000-000000000000}\\"},
        {L"C:\\dir:\\", true, true, true, L"C:\\dir:"},
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        EXPECT_EQ(0u, s.DelTrailingFolderSeparator(c.all, c.keepRoot, c.slashToo));
        EXPECT_EQ(c.expected, textOf(s)) << c.text;
    }
}

// Text shorter than two characters is left alone, so "C" stays while "C:" gains a backslash. A '/'
// at the end does not count as a separator here, and a backslash follows it.
TEST_F(CStrPath, AddTrailingSeparatorAndFormFileName) {
    struct Case {
        const wchar_t *text, *expected;
    } cases[] = {
        {L"C:", L"C:\\"}, {L"C", L"C"}, {L"C:\\dir/", L"C:\\dir/\\"}, {L"C:\\", L"C:\\"}, {L"ab", L"ab\\"}, {L"", L""},
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        EXPECT_EQ(0u, s.AddTrailingFolderSeparator());
        EXPECT_EQ(c.expected, textOf(s)) << c.text;
    }

    CStr f(L"old");
    EXPECT_EQ(0u, f.FormFileName(L"C:\\d\\", L"n", L"e"));
    EXPECT_EQ(L"C:\\d\\\\n.e", textOf(f));  // nothing is tested or removed
    // Without a name the extension is dropped too, and the old text is replaced by the folder
    // alone.
    f.FormFileName(L"C:\\d", L"", L"e");
    EXPECT_EQ(L"C:\\d", textOf(f));
    f.FormFileName(L"C:\\d", L"n", nullptr);
    EXPECT_EQ(L"C:\\d\\n", textOf(f));
}

// The capacity includes the terminator: "C:\d" has 4 characters and needs 5, "f.txt" has 5 and
// needs 6. A buffer that is too small gives 234, as does asking for the folder of a bare name.
TEST_F(CStrPath, SavePathAndSaveNameRespectTheCapacity) {
    struct Case {
        const wchar_t* text;
        unsigned long capacity;
        unsigned long pathRc;
        const wchar_t* path;
        unsigned long nameRc;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\d\\f.txt", 64, 0, L"C:\\d", 0, L"f.txt"},
        {L"C:\\d\\f.txt", 5, 0, L"C:\\d", 234, nullptr},  // path of 4 fits in 5, the name of 5 does not
        {L"C:\\d\\f.txt", 4, 234, nullptr, 234, nullptr},
        {L"C:\\d\\f.txt", 6, 0, L"C:\\d", 0, L"f.txt"},
        {L"name", 1000, 234, nullptr, 0, L"name"},  // no '\': no folder whatever the capacity
        {L"C:\\d\\", 8, 0, L"C:\\d", 0, L""},
    };
    for (const Case& c : cases) {
        CStr s(c.text);
        // One character more than the capacity the call is told about, as a guard that must still
        // be '#' afterwards.
        std::wstring buffer(c.capacity + 1, L'#');
        EXPECT_EQ(c.pathRc, s.SavePath(buffer.data(), c.capacity)) << c.text << L" " << c.capacity;
        if (c.path) {
            EXPECT_STREQ(c.path, buffer.c_str());
        }
        EXPECT_EQ(L'#', buffer[c.capacity]);  // nothing past the capacity
        // Filled afresh, so the name check cannot pass on what SavePath left in the buffer.
        buffer.assign(c.capacity + 1, L'#');
        EXPECT_EQ(c.nameRc, s.SaveName(buffer.data(), c.capacity)) << c.text << L" " << c.capacity;
        if (c.name) {
            EXPECT_STREQ(c.name, buffer.c_str());
        }
        EXPECT_EQ(L'#', buffer[c.capacity]);
    }
    wchar_t one[1];
    CStr s(L"a\\b");
    // A null buffer and a capacity of 0 are each refused with 87, before the question of fit
    // arises.
    EXPECT_EQ(87u, s.SavePath(nullptr, 10));
    EXPECT_EQ(87u, s.SavePath(one, 0));
    EXPECT_EQ(87u, s.SaveName(nullptr, 10));
    EXPECT_EQ(87u, s.SaveName(one, 0));
}

TEST_F(CStrPath, ChangeNameOnlyInPathAndConvertToFolder) {
    // The extension starts at the last dot after the last backslash: "a.b.c" becomes "n.c", and
    // the dot in "C:\d.x\old" belongs to the folder. A text with neither backslash nor dot is
    // refused with 87 and kept.
    struct Rename {
        const wchar_t *text, *name, *expected;
        unsigned long rc;
    } renames[] = {
        {L"C:\\dir\\old.txt", L"new", L"C:\\dir\\new.txt", 0}, {L"C:\\dir\\old", L"new", L"C:\\dir\\new", 0},
        {L"old.txt", L"new", L"new.txt", 0},                   {L"C:\\d.x\\old", L"new", L"C:\\d.x\\new", 0},
        {L"C:\\dir\\a.b.c", L"n", L"C:\\dir\\n.c", 0},         {L"old", L"new", L"old", 87},
        {L"C:\\dir\\", L"n", L"C:\\dir\\n", 0},
    };
    for (const Rename& c : renames) {
        CStr s(c.text);
        EXPECT_EQ(c.rc, s.ChangeNameOnlyInPath(c.name)) << c.text;
        EXPECT_EQ(c.expected, textOf(s)) << c.text;
    }

    // Code 3 does not mean that the text is unchanged: "\x" is cut to nothing and still reports 3,
    // because no folder remains, while "x" keeps its text.
    struct Folder {
        const wchar_t *text, *expected;
        unsigned long rc;
    } folders[] = {
        {L"C:\\d\\f", L"C:\\d", 0}, {L"\\x", L"", 3}, {L"x", L"x", 3}, {L"", L"", 3}, {L"C:\\", L"C:", 0},
    };
    for (const Folder& c : folders) {
        CStr s(c.text);
        EXPECT_EQ(c.rc, s.ConvertToFolder()) << c.text;
        EXPECT_EQ(c.expected, textOf(s)) << c.text;
    }
}

// The flag asks for a closing backslash, which turns the root "C:" of "C:dir" into "C:\". A
// relative path gives an empty root and still returns 0.
TEST_F(CStrPath, GetRootName) {
    struct Case {
        const wchar_t* text;
        bool flag;
        const wchar_t* root;
    } cases[] = {
        {L"C:\\dir\\f", false, L"C:\\"}, {L"C:dir", false, L"C:"},    {L"C:dir", true, L"C:\\"},
        {L"\\\\srv\\share\\x", false, L"\\\\srv\\share\\"}, {L"relative\\x", true, L""},
    };
    for (const Case& c : cases) {
        CStr s(c.text), root(L"stale");
        EXPECT_EQ(0u, s.GetRootName(root, c.flag));
        EXPECT_EQ(c.root, textOf(root)) << c.text;
    }
    // A share root of 259 characters fits, but not with a separator added.
    std::wstring share = L"\\\\s\\" + std::wstring(255, L'x');
    CStr longShare(share), root(L"stale");
    EXPECT_EQ(0u, longShare.GetRootName(root, true));
    EXPECT_EQ(L"", textOf(root));
    EXPECT_EQ(0u, longShare.GetRootName(root, false));
    EXPECT_EQ(share, textOf(root));
}

// The sign gives the order and the size gives the kind of difference. 1 means that one path
// continues the other by whole parts, as "a\b\c" does "a\b"; 2 means that a part differs, as "b"
// and "bc" do. Repeated and closing separators are ignored, and '/' equals '\'. An empty path
// against "a" is a difference, not a parent, hence -2.
TEST_F(CStrPath, ComparePath) {
    struct Case {
        const wchar_t *a, *b;
        bool caseSensitive;
        int expected;
    } cases[] = {
        {L"a\\b", L"a\\bc", false, -2},        {L"a\\b\\c", L"a\\b", false, 1},
        {L"a", L"A", false, 0},                {L"a", L"A", true, 2},
        {L"C:\\a\\\\b\\", L"c:/A/b", false, 0}, {L"C:\\a", L"C:\\a\\b", false, -1},
        {L"C:\\a", L"C:\\a\\b", true, -1},     {L"a\\c", L"a\\b", false, 2},
        {L"", L"", false, 0},                  {L"", L"a", false, -2},
        {L"\\", L"", false, 0},                {L"a\\b", L"a\\B", true, 2},
        {L"abc\\x", L"abd", false, -2},        {L"x\\yy", L"x\\y", false, 2},
        // Case-sensitive order is that of the unsigned 16-bit code units, in both kinds of comparison.
        {L"a\\\xFF21", L"a\\z", true, 2},      {L"\xFF21x", L"z", true, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, CStr(c.a).compare_path(c.b, c.caseSensitive)) << c.a << L" vs " << c.b;
}

}  // namespace
