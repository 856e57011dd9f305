// The file-level INI functions: the profile wrappers, the product INI file, the whole-file line reader
// and the comment editor, which must leave every line it copies byte for byte as it was.
#include "config/tests/ini_text.h"
#include "testing/kdr_test.h"
#include "testing/product_prefix.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace initest;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

using kdrtest::exists;

TEST(IniProfileWrappers, WriteAndReadThroughTheSystem) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-wrappers") + L"\\w.ini";
    EXPECT_TRUE(iniWritePrivateProfileInt(L"S", L"Negative", -42, path.c_str()));
    EXPECT_TRUE(iniWritePrivateProfileString(L"S", L"Text", L"hello", path.c_str()));
    EXPECT_EQ(static_cast<unsigned int>(-42), iniGetPrivateProfileInt(L"S", L"Negative", 7, path.c_str()));
    EXPECT_EQ(7u, iniGetPrivateProfileInt(L"S", L"Missing", 7, path.c_str()));
    wchar_t out[16];
    EXPECT_EQ(5u, iniGetPrivateProfileString(L"S", L"Text", L"", out, 16, path.c_str()));
    EXPECT_STREQ(L"hello", out);
    // The number is written in decimal, as the own reader sees it too.
    Lookup r = extract(kdrtest::readFileBytes(path), L"S", L"Negative");
    EXPECT_EQ(L"-42", r.value);
}

// Other modules bind these by name: the library must export each under its plain name, including the
// ones that take standard strings. The image is only mapped, so none of its code runs.
TEST(IniExports, EveryFunctionUnderItsPlainName) {
    const std::wstring dll = kdrtest::besideSelf(L"kdrCmnBS.dll");
    HMODULE image = LoadLibraryExW(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, image);
    for (const char* name : {"cmnbInit", "cmnbFree", "iniGetPrivateProfileInt", "iniGetPrivateProfileString",
                             "iniWritePrivateProfileString", "iniWritePrivateProfileInt",
                             "iniWritePrivateProfileComment", "iniReadFile", "iniExtractFromMap",
                             "iniExtractFromHandle", "iniExtractFromFile", "iniGetKodraIniValue",
                             "iniGetKodraIniString"})
        EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(image, name))) << name;
    FreeLibrary(image);
}

// kdrtool ini get prints a value with a line end, a section's body as it is, and UTF-8 for any text.
TEST(IniTool, GetPrintsWhatTheReaderFinds) {
    const std::wstring tool = kdrtest::besideSelf(L"kdrtool.exe");
    const std::wstring dir = kdrtest::scratchFolder(L"ini-tool");
    const std::wstring narrow = dir + L"\\narrow.ini", wide = dir + L"\\wide.ini";
    kdrtest::writeFileBytes(narrow, bytesOf("[Main]\r\nKey= spaced \r\nOther=2\r\n[Next]\r\n"));
    kdrtest::writeFileBytes(wide, encode(L"[Main]\r\nName=K\u00F6ln \u65E5\r\n", Encoding::utf16Mark));
    auto q = [](const std::wstring& path) { return L" \"" + path + L"\" "; };
    const struct {
        std::wstring arguments;
        int exitCode;
        std::string output;
    } cases[] = {
        {L"ini get" + q(narrow) + L"main KEY", 0, " spaced \n"},
        {L"ini get" + q(narrow) + L"Main", 0, "Key= spaced \r\nOther=2\r\n"},
        {L"ini get" + q(wide) + L"Main Name", 0, "K\xC3\xB6ln \xE6\x97\xA5\n"},
        {L"ini get" + q(narrow) + L"Main Missing", 1, ""},
        {L"ini get" + q(narrow) + L"Missing Key", 1, ""},
        {L"ini get" + q(dir + L"\\absent.ini") + L"Main Key", 1, ""},
        {L"ini get" + q(narrow), 2, ""},
        {L"ini set" + q(narrow) + L"Main Key", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
        std::string output;
        EXPECT_EQ(c.exitCode, kdrtest::runProgramOutput(tool, c.arguments, &output));
        EXPECT_TRUE(c.output == output) << output;
    }
}

TEST(IniProductFile, ValueFromTheDataFolder) {
    const std::wstring data = kdrtest::scratchFolder(L"ini-product");
    kdrtest::writeFileBytes(data + L"\\kodra5.ini", bytesOf("[Scan]\r\nDepth=12\r\n"));
    const kdrtest::ScopedAttach attached({.data = data + L"\\"});
    ASSERT_EQ(0, attached.rc());
    std::wstring path;
    EXPECT_EQ(12, iniGetKodraIniValue(L"Scan", L"Depth", 3, &path));
    EXPECT_EQ(data + L"\\kodra5.ini", path);
    EXPECT_EQ(3, iniGetKodraIniValue(L"Scan", L"Other", 3, nullptr));
}

TEST(IniExtractFromFile, FailuresFillTheDefault) {
    const std::wstring folder = kdrtest::scratchFolder(L"ini-fromfile");
    kdrtest::writeFileBytes(folder + L"\\empty.ini", {});
    kdrtest::writeFileBytes(folder + L"\\be.ini", encode(L"[A]\r\nk=v\r\n", Encoding::utf16BigEndianMark));
    const struct {
        const wchar_t* name;
        unsigned long rc;
    } cases[] = {
        {L"missing.ini", ERROR_FILE_NOT_FOUND},
        {L"empty.ini", ERROR_FILE_INVALID},  // an empty file cannot be mapped
        {L"be.ini", ERROR_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t out[8] = L"junk";
        uint32_t length = 8;
        EXPECT_EQ(c.rc, iniExtractFromFile((folder + L"\\" + c.name).c_str(), L"A", L"k", L"dflt", out, &length, 0));
        EXPECT_STREQ(L"dflt", out);
        EXPECT_EQ(4u, length);
        length = 8;
        EXPECT_EQ(c.rc, iniExtractFromFile((folder + L"\\" + c.name).c_str(), L"A", L"k", nullptr, out, &length, 0));
        EXPECT_STREQ(L"", out);
    }
    wchar_t out[8];
    uint32_t length = 8;
    EXPECT_EQ(160u, iniExtractFromFile(nullptr, L"A", L"k", L"d", out, &length, 0));
    EXPECT_STREQ(L"d", out);
    EXPECT_EQ(160u, iniExtractFromHandle(nullptr, L"A", L"k", L"d", out, &length, 0));
    // A value that does not fit keeps its needed length.
    kdrtest::writeFileBytes(folder + L"\\long.ini", bytesOf("[A]\r\nk=0123456789\r\n"));
    length = 8;
    EXPECT_EQ(122u, iniExtractFromFile((folder + L"\\long.ini").c_str(), L"A", L"k", L"d", out, &length, 0));
    EXPECT_EQ(10u, length);
}

TEST(IniProductFile, StringOfAnyLengthOrTheDefault) {
    const std::wstring data = kdrtest::scratchFolder(L"ini-product-string");
    const std::wstring longValue(100000, L'v');
    kdrtest::writeFileBytes(data + L"\\kodra5.ini", encode(L"[Main]\r\nShort=s\r\nLong=" + longValue + L"\r\nEmpty=\r\n",
                                               Encoding::utf16Mark));
    kdrtest::ScopedAttach attached({.data = data});
    ASSERT_EQ(0, attached.rc());
    std::wstring out = L"old";
    EXPECT_EQ(0u, iniGetKodraIniString(L"main", L"short", nullptr, out));
    EXPECT_EQ(L"s", out);
    EXPECT_EQ(0u, iniGetKodraIniString(L"Main", L"Long", nullptr, out));
    EXPECT_EQ(longValue, out);
    EXPECT_EQ(0u, iniGetKodraIniString(L"Main", L"Empty", L"d", out));
    EXPECT_EQ(L"", out);
    EXPECT_EQ(2u, iniGetKodraIniString(L"Main", L"Missing", L"d", out));
    EXPECT_EQ(L"d", out);
    EXPECT_EQ(3u, iniGetKodraIniString(L"Gone", L"Short", nullptr, out));
    EXPECT_EQ(L"", out);
    attached.detach();
    // Without a data folder the file is "kodra5.ini" in the current folder, normally absent.
    EXPECT_EQ(2u, iniGetKodraIniString(L"Main", L"Short", L"d", out));
    EXPECT_EQ(L"d", out);
}

// The C runtime's own text mode read line by line, the reference for lines that fit its buffer.
std::wstring textModeLines(const std::wstring& path) {
    std::wstring out;
    FILE* f = _wfopen(path.c_str(), L"rt");
    if (!f) return out;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        while (!line.empty() && line.back() == '\r') line.pop_back();
        wchar_t wide[1024];
        int n = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), wide, 1024);
        out.append(wide, static_cast<size_t>(n)).push_back(L'\n');
    }
    fclose(f);
    return out;
}

TEST(IniReadFile, AppendsEveryLine) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-readfile") + L"\\r.ini";
    kdrtest::writeFileBytes(path, bytesOf("first\r\nsecond\n\r\n\xC4nd\r\r\nlast without end"));
    std::wstring out = L"kept|";
    EXPECT_EQ(1, iniReadFile(path.c_str(), out));
    EXPECT_EQ(L"kept|first\nsecond\n\n\u00C4nd\nlast without end\n", out);
    EXPECT_EQ(L"kept|" + textModeLines(path), out);
    // A long line comes back whole.
    kdrtest::writeFileBytes(path, bytesOf(std::string(5000, 'x') + "\r\ny"));
    out.clear();
    EXPECT_EQ(1, iniReadFile(path.c_str(), out));
    EXPECT_EQ(std::wstring(5000, L'x') + L"\ny\n", out);
    // Line ends, and a Ctrl-Z inside a line or at its start, end lines and the text as in text mode.
    const struct {
        const char* text;
        const wchar_t* lines;
    } samples[] = {
        {"one\r\ntwo\r\x1Athree\r\nfour\r\n", L"one\ntwo\n"},
        {"one\r\ntwo\n\x1Athree\n", L"one\ntwo\n"},
        {"a\rb\r\n\r\r\n\n", L"a\rb\n\n\n"},
    };
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.text);
        kdrtest::writeFileBytes(path, bytesOf(sample.text));
        out.clear();
        EXPECT_EQ(1, iniReadFile(path.c_str(), out));
        EXPECT_EQ(sample.lines, out);
        EXPECT_EQ(textModeLines(path), out);
    }
    EXPECT_EQ(0, iniReadFile((path + L".missing").c_str(), out));
    EXPECT_EQ(0, iniReadFile(nullptr, out));
}

// Lines that a byte copy and a text-mode copy tell apart: mixed line ends, '\r' runs, a Ctrl-Z, a
// 10 MB line.
std::string awkwardLines() {
    std::string text = "; head\n[Other]\r\nKey=in other\r\n\x1A stop byte\n";
    text += "long=" + std::string(10u << 20, 'L') + "\r\n";
    text += "cr\rinside\r\r\n";
    return text;
}

// The text as the editor writes it: each line's text whole (its trailing '\r's gone) and CR LF, the
// last line included.
std::string asWrittenLines(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        while (stop > at && text[stop - 1] == '\r') --stop;
        out.append(text, at, stop - at).append("\r\n");
        at = end + 1;
    }
    return out;
}

TEST(IniComment, InsertedBeforeTheHeaderOrTheKey) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-comment") + L"\\c.ini";
    const std::string before = awkwardLines();
    const std::string section = "[Main]\r\nFirst=1\nkey=lower case\r\nKey=value\r\nlast line without end";
    const std::string written = asWrittenLines(before);
    struct Case {
        const wchar_t* key;
        std::string expected;  // empty: nothing inserted, the file as it was
    } cases[] = {
        {nullptr, written + "; note\r\n" + asWrittenLines(section)},
        {L"Key", written + "[Main]\r\nFirst=1\r\nkey=lower case\r\n; note\r\nKey=value\r\nlast line without end\r\n"},
        {L"last line without end", ""},  // no '=' after it: no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : L"(no key)");
        kdrtest::writeFileBytes(path, bytesOf(before + section));
        const std::string expected = c.expected.empty() ? before + section : c.expected;
        EXPECT_EQ(!c.expected.empty(), iniWritePrivateProfileComment(L"Main", c.key, L"; note", path.c_str()) == 1);
        std::vector<uint8_t> after = kdrtest::readFileBytes(path);
        EXPECT_TRUE(std::string(after.begin(), after.end()) == expected);
        EXPECT_FALSE(exists(path + L"$$tmp$$"));
    }
}

// Whatever line ends the file had, every line comes out with one CR LF: no mixed ends, and a last line
// without an end gets one.
TEST(IniComment, EveryLineEndsInCrLf) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-comment-ends") + L"\\c.ini";
    const std::string crlf = "; top\r\n[Main]\r\nA=1\r\nKey=2\r\n[Next]\r\nB=3\r\n";
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        {"CR LF", crlf},
        {"LF", "; top\n[Main]\nA=1\nKey=2\n[Next]\nB=3\n"},
        {"no final line end", "; top\r\n[Main]\r\nA=1\r\nKey=2\r\n[Next]\r\nB=3"},
        {"LF, no final line end", "; top\n[Main]\nA=1\nKey=2\n[Next]\nB=3"},
    };
    const struct {
        const wchar_t* key;
        std::string expected;
    } inserts[] = {
        {nullptr, "; top\r\n; c\r\n[Main]\r\nA=1\r\nKey=2\r\n[Next]\r\nB=3\r\n"},
        {L"Key", "; top\r\n[Main]\r\nA=1\r\n; c\r\nKey=2\r\n[Next]\r\nB=3\r\n"},
    };
    for (const auto& f : files) {
        for (const auto& i : inserts) {
            SCOPED_TRACE(testing::Message() << f.name << " / " << (i.key ? i.key : L"(no key)"));
            kdrtest::writeFileBytes(path, bytesOf(f.text));
            EXPECT_EQ(1, iniWritePrivateProfileComment(L"Main", i.key, L"; c", path.c_str()));
            std::vector<uint8_t> after = kdrtest::readFileBytes(path);
            EXPECT_EQ(i.expected, std::string(after.begin(), after.end()));
        }
    }
    // A comment into the last section, whose last line has no line end, still ends that line.
    kdrtest::writeFileBytes(path, bytesOf("[Main]\nB=3"));
    EXPECT_EQ(1, iniWritePrivateProfileComment(L"Main", L"B", L";b", path.c_str()));
    std::vector<uint8_t> after = kdrtest::readFileBytes(path);
    EXPECT_EQ("[Main]\r\n;b\r\nB=3\r\n", std::string(after.begin(), after.end()));
}

TEST(IniComment, NothingChangesWithoutThePlace) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-comment-none") + L"\\c.ini";
    const std::string text = "\r\n[Main]\r\nKey=1\r\n[Next]\r\nAbsent=in the next section\r\n";
    const struct {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* comment;
    } cases[] = {
        {L"main", nullptr, L";x"},  // the header must match exactly, case included
        {L"Missing", nullptr, L";x"},
        {L"Main", L"Absent", L";x"},  // only the section's own lines are searched
        {L"Main", L"key", L";x"},
        // Text that narrow lines cannot hold: no empty header, key or comment in its place.
        {L"\u0416", nullptr, L";x"},
        {L"Main", L"\u0416", L";x"},
        {L"Main", nullptr, L"; \u0416"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << " / " << (c.key ? c.key : L"(null)") << " / " << c.comment);
        kdrtest::writeFileBytes(path, bytesOf(text));
        EXPECT_EQ(0, iniWritePrivateProfileComment(c.section, c.key, c.comment, path.c_str()));
        std::vector<uint8_t> after = kdrtest::readFileBytes(path);
        EXPECT_EQ(text, std::string(after.begin(), after.end()));
        EXPECT_FALSE(exists(path + L"$$tmp$$"));
    }
    EXPECT_EQ(0, iniWritePrivateProfileComment(L"Main", nullptr, L";x", (path + L".missing").c_str()));
    EXPECT_FALSE(exists(path + L".missing$$tmp$$"));
    // A file that cannot be replaced stays as it was, and the copy goes.
    kdrtest::writeFileBytes(path, bytesOf(text));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(0, iniWritePrivateProfileComment(L"Main", nullptr, L";x", path.c_str()));
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::vector<uint8_t> after = kdrtest::readFileBytes(path);
    EXPECT_EQ(text, std::string(after.begin(), after.end()));
    EXPECT_FALSE(exists(path + L"$$tmp$$"));
}

// A line longer than this 32-bit process can hold (a sparse file of zeros without a line end) makes the
// editor give up, not end the host with an exception.
TEST(IniComment, LineTooLongForMemoryLeavesTheFile) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-comment-huge") + L"\\c.ini";
    kdrtest::writeFileBytes(path, bytesOf("[Main]\r\n"));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER size;
    size.QuadPart = 3ll << 30;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    EXPECT_EQ(0, iniWritePrivateProfileComment(L"Main", nullptr, L";x", path.c_str()));
    WIN32_FILE_ATTRIBUTE_DATA after;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(3u, after.nFileSizeHigh * 4 + (after.nFileSizeLow >> 30));
    EXPECT_FALSE(exists(path + L"$$tmp$$"));
    DeleteFileW(path.c_str());
}

TEST(IniComment, SystemSeesEarlierWritesAndReadsTheResult) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-comment-system") + L"\\c.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Key", L"v1", path.c_str()));
    EXPECT_EQ(1, iniWritePrivateProfileComment(L"Main", L"Key", L"; about Key", path.c_str()));
    wchar_t out[16];
    GetPrivateProfileStringW(L"Main", L"Key", L"", out, 16, path.c_str());
    EXPECT_STREQ(L"v1", out);
    std::vector<uint8_t> after = kdrtest::readFileBytes(path);
    EXPECT_NE(std::string::npos, std::string(after.begin(), after.end()).find("; about Key\r\nKey=v1"));
}

}  // namespace
