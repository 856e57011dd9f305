// The own reader against the system's GetPrivateProfileStringW on the same files: equal values where
// the two sets of rules agree, and the cases where the own reader differs on purpose.
#include "config/tests/ini_text.h"
#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

using namespace initest;

namespace {

const wchar_t kShared[] =
    L"[General]\r\n"
    L"Name=Alpha\r\n"
    L"Path=C:\\Program Files\\Kodra\r\n"
    L"Empty=\r\n"
    L"Mixed=Value with = and ; inside\r\n"
    L"\r\n"
    L"[Numbers]\r\n"
    L"One=1\r\n"
    L"Big=1234567890\r\n"
    L"[Text]\r\n"
    L"Latin=Gr\u00FC\u00DFe aus K\u00F6ln\r\n"
    L"UPPER=Case\r\n"
    L"Last=end of file";

struct Query {
    const wchar_t* section;
    const wchar_t* key;
};

const Query kQueries[] = {
    {L"General", L"Name"},  {L"general", L"NAME"}, {L"General", L"Path"},   {L"General", L"Empty"},
    {L"General", L"Mixed"}, {L"Numbers", L"One"},  {L"NUMBERS", L"big"},    {L"Text", L"Latin"},
    {L"Text", L"upper"},    {L"Text", L"Last"},    {L"Text", L"Missing"},   {L"Missing", L"Name"},
};

std::wstring systemValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t out[512];
    GetPrivateProfileStringW(section, key, L"(default)", out, 512, file.c_str());
    return out;
}

std::wstring ownValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t out[512];
    uint32_t length = 512;
    unsigned long rc = iniExtractFromFile(file.c_str(), section, key, L"(default)", out, &length, 0);
    return rc == 0 ? std::wstring(out, length) : L"(error " + std::to_wstring(rc) + L")";
}

TEST(IniAgainstSystem, SameValuesInEveryEncodingTheSystemReads) {
    const std::wstring folder = kdrtest::scratchFolder(L"ini-system");
    // The system does not recognise UTF-16 without a mark (it takes the file as narrow text), so the
    // mark-less file is held against what the system reads from the same text with its mark.
    const struct {
        Encoding encoding;
        const wchar_t* name;
        const wchar_t* systemReads;
    } files[] = {
        {Encoding::ansi, L"ansi.ini", L"ansi.ini"},
        {Encoding::utf8Mark, L"utf8.ini", L"utf8.ini"},
        {Encoding::utf16Mark, L"utf16.ini", L"utf16.ini"},
        {Encoding::utf16NoMark, L"utf16-nomark.ini", L"utf16.ini"},
    };
    for (const auto& f : files) kdrtest::writeFileBytes(folder + L"\\" + f.name, encode(kShared, f.encoding));
    for (const auto& f : files) {
        for (const Query& q : kQueries) {
            SCOPED_TRACE(testing::Message() << f.name << ": " << q.section << " / " << q.key);
            std::wstring expected = systemValue(folder + L"\\" + f.systemReads, q.section, q.key);
            EXPECT_EQ(expected, ownValue(folder + L"\\" + f.name, q.section, q.key));
        }
    }
    // The table is not vacuous: the system read the non-ASCII value from each marked file.
    for (const wchar_t* name : {L"ansi.ini", L"utf8.ini", L"utf16.ini"})
        EXPECT_EQ(L"Gr\u00FC\u00DFe aus K\u00F6ln", systemValue(folder + L"\\" + name, L"Text", L"Latin")) << name;
    EXPECT_EQ(L"(default)", systemValue(folder + L"\\utf16-nomark.ini", L"Text", L"Latin"));
}

TEST(IniAgainstSystem, WhereTheOwnReaderDiffersOnPurpose) {
    const std::wstring path = kdrtest::scratchFolder(L"ini-differs") + L"\\differs.ini";
    kdrtest::writeFileBytes(path, encode(L"[Main]\r\n"
                           L"Spaced = padded value  \r\n"
                           L"Quoted=\"in quotes\"\r\n"
                           L"[Main]\r\n"
                           L"Second=only in the second [Main]\r\n",
                           Encoding::ansi));
    // The system trims blanks around names and values; the own reader takes the line as it is.
    EXPECT_EQ(L"padded value", systemValue(path, L"Main", L"Spaced"));
    EXPECT_EQ(L"(default)", ownValue(path, L"Main", L"Spaced"));
    EXPECT_EQ(L" padded value  ", ownValue(path, L"Main", L"Spaced "));
    // The system removes the quotes around a value; the own reader keeps them.
    EXPECT_EQ(L"in quotes", systemValue(path, L"Main", L"Quoted"));
    EXPECT_EQ(L"\"in quotes\"", ownValue(path, L"Main", L"Quoted"));
    // The own reader searches only the first section of a name.
    EXPECT_EQ(L"(default)", ownValue(path, L"Main", L"Second"));
}

}  // namespace
