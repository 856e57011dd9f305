// The command-line parser: definitions, splitting a whole line, classifying arguments, typed values,
// case handling and the buffer rules of every query.
#include "kdrCmnBS.h"

#include "testing/kdr_test.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The deleter of Context. unique_ptr skips it for a null pointer, so a context that was not
// created never reaches cmdlineClose, which answers 87 for null.
struct ContextCloser {
    void operator()(CmdlineContext* c) const { cmdlineClose(c); }
};
using Context = std::unique_ptr<CmdlineContext, ContextCloser>;

// EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
// return one. The caller owns the context.
Context makeContext(bool caseSensitive) {
    CmdlineContext* c = nullptr;
    EXPECT_EQ(0u, cmdlineInitialize(&c, caseSensitive));
    return Context(c);
}

// Puts a program name in front, since the parser counts element 0 as the program and not as an
// argument. The vector is taken by value, so the insertion stays local. An empty args would make a
// count of 1, which the parser refuses with 87.
uint32_t parse(CmdlineContext* c, std::vector<const wchar_t*> args) {
    args.insert(args.begin(), L"prog.exe");
    return cmdlineInitFromConsole(c, static_cast<int32_t>(args.size()), args.data());
}

// Reads one of the two argument lists in the order the parser stored it: the wrong switches when
// wrong is true, the raw arguments otherwise. The queries want room for length + 2 characters, so
// 512 is enough for an argument of up to 510.
std::vector<std::wstring> list(CmdlineContext* c, bool wrong) {
    uint32_t n = 0;
    EXPECT_EQ(0u, wrong ? cmdlineGetWrongParameterCount(c, &n) : cmdlineGetRawCount(c, &n));
    std::vector<std::wstring> items;
    for (uint32_t i = 0; i < n; ++i) {
        wchar_t buffer[512];
        EXPECT_EQ(0u, wrong ? cmdlineGetWrongParameter(c, i, buffer, 512) : cmdlineGetRawParameter(c, i, buffer, 512));
        items.push_back(buffer);
    }
    return items;
}

using Strings = std::vector<std::wstring>;

// The value of a switch as (type, text) where numbers are written in decimal.
std::pair<uint32_t, std::wstring> valueOf(CmdlineContext* c, wchar_t shortChar) {
    // A query with a type other than the stored one fails, so the first type that succeeds is the
    // stored type. For /n=300 on a DWORD switch, BOOL and BYTE are refused and DWORD answers. A
    // switch that was not given fails all four and ends as CMDLINE_TYPE_NONE with an empty text.
    for (uint32_t type : {CMDLINE_TYPE_BOOL, CMDLINE_TYPE_BYTE, CMDLINE_TYPE_DWORD, CMDLINE_TYPE_STRING}) {
        unsigned char data[512] = {};
        if (cmdlineGetValueShort(c, shortChar, data, sizeof data, type, nullptr, 0) != 0) continue;
        if (type == CMDLINE_TYPE_STRING) return {type, reinterpret_cast<wchar_t*>(data)};
        // A DWORD value fills four bytes; BOOL and BYTE values are read from the first byte alone.
        uint32_t n = type == CMDLINE_TYPE_DWORD ? *reinterpret_cast<uint32_t*>(data) : data[0];
        return {type, std::to_wstring(n)};
    }
    return {CMDLINE_TYPE_NONE, L""};
}

// The declared kind is a preference and not a promise: the stored type follows the text. Under
// BYTE, 255 stays a byte, 256 widens to a DWORD and 12a falls back to a string. A switch without
// "=" is a BOOL of 1 even when declared as DWORD, while "/n=" on a byte switch is a byte of 0.
TEST(Cmdline, ValuesFollowTheDeclaredKind) {
    // kind is what the definition declares, type is what the parser is expected to store.
    struct Case {
        uint32_t kind;
        const wchar_t* argument;
        uint32_t type;
        const wchar_t* value;
    } cases[] = {
        {CMDLINE_TYPE_DWORD, L"/n=300", CMDLINE_TYPE_DWORD, L"300"},
        {CMDLINE_TYPE_DWORD, L"/n", CMDLINE_TYPE_BOOL, L"1"},
        {CMDLINE_TYPE_DWORD, L"/n=7", CMDLINE_TYPE_DWORD, L"7"},
        {CMDLINE_TYPE_BYTE, L"/n=255", CMDLINE_TYPE_BYTE, L"255"},
        {CMDLINE_TYPE_BYTE, L"/n=256", CMDLINE_TYPE_DWORD, L"256"},
        {CMDLINE_TYPE_BYTE, L"/n=12a", CMDLINE_TYPE_STRING, L"12a"},
        {CMDLINE_TYPE_BYTE, L"/n=", CMDLINE_TYPE_BYTE, L"0"},
        {CMDLINE_TYPE_BYTE, L"/n=99999999999", CMDLINE_TYPE_DWORD, L"4294967295"},  // saturated
        {77, L"/n=5", CMDLINE_TYPE_BYTE, L"5"},  // an unknown kind parses like a byte
        {CMDLINE_TYPE_BOOL, L"/n=0", CMDLINE_TYPE_BOOL, L"0"},
        {CMDLINE_TYPE_BOOL, L"/n=42", CMDLINE_TYPE_BOOL, L"1"},
        {CMDLINE_TYPE_BOOL, L"/n=yes", CMDLINE_TYPE_STRING, L"yes"},
        {CMDLINE_TYPE_BOOL, L"/n", CMDLINE_TYPE_BOOL, L"1"},
        {CMDLINE_TYPE_STRING, L"--name=123", CMDLINE_TYPE_STRING, L"123"},
        {CMDLINE_TYPE_STRING, L"/n=a=b", CMDLINE_TYPE_STRING, L"a=b"},
        {CMDLINE_TYPE_STRING, L"-n=", CMDLINE_TYPE_STRING, L""},
    };
    for (const Case& c : cases) {
        // A new context for each case, because a context keeps its definitions and values from one
        // parse to the next.
        Context ctx = makeContext(false);
        ASSERT_EQ(0u, cmdlineAddParameterDefinition(ctx.get(), L"name", L"the switch", L'n', c.kind));
        ASSERT_EQ(0u, parse(ctx.get(), {c.argument}));
        auto [type, value] = valueOf(ctx.get(), L'n');
        EXPECT_EQ(c.type, type) << c.argument;
        EXPECT_EQ(c.value, value) << c.argument;
        EXPECT_TRUE(cmdlineGetParameterValid(ctx.get(), L'n'));
    }
}

// A lone "-" or "/" lands in neither list. An argument with a prefix but no matching definition is
// wrong, including a bare "--". Anything else is raw, also the empty argument and the quoted "/v",
// whose first character is a quote and not a prefix.
TEST(Cmdline, ArgumentsAreSwitchesRawOrWrong) {
    Context ctx = makeContext(false);
    cmdlineAddParameterDefinition(ctx.get(), L"verbose", L"talk", L'v', CMDLINE_TYPE_BOOL);
    cmdlineAddParameterDefinition(ctx.get(), L"x", L"ex", L'x', CMDLINE_TYPE_BOOL);
    ASSERT_EQ(0u, parse(ctx.get(), {L"-", L"/", L"data.bin", L"a", L"", L"-x", L"/q=1", L"--", L"--nope", L"\"/v\"",
                                    L"/verbose=1"}));
    EXPECT_EQ((Strings{L"data.bin", L"a", L"", L"\"/v\""}), list(ctx.get(), false));
    EXPECT_EQ((Strings{L"/q=1", L"--", L"--nope"}), list(ctx.get(), true));
    EXPECT_TRUE(cmdlineGetParameterValid(ctx.get(), L'x'));
    // Having been typed is not enough: /q=1 has no definition, so it stays in the wrong list and q
    // is not valid.
    EXPECT_FALSE(cmdlineGetParameterValid(ctx.get(), L'q'));

    // The character after the prefix selects a short switch; the rest of the name is only recorded.
    wchar_t typed[16] = L"untouched";
    uint8_t b = 0;
    // The switch came as /verbose=1 and is stored as BOOL, so asking for a DWORD is refused with
    // 87.
    EXPECT_EQ(87u, cmdlineGetValueShort(ctx.get(), L'v', &b, 1, CMDLINE_TYPE_DWORD, typed, 16));
    EXPECT_STREQ(L"verbose", typed);  // copied before the type check fails
    EXPECT_EQ(0u, cmdlineGetValueShort(ctx.get(), L'v', &b, 1, CMDLINE_TYPE_BOOL, nullptr, 0));
    EXPECT_EQ(1, b);
}

// Without case sensitivity, names and characters are folded to lower case when they are defined,
// and arguments and queries match in either case. With it, V and v are different switches.
TEST(Cmdline, CaseSensitivityOfNamesAndCharacters) {
    for (const wchar_t* arg : {L"/v", L"/V", L"--verbose", L"--VERBOSE"}) {
        Context ctx = makeContext(false);
        cmdlineAddParameterDefinition(ctx.get(), L"Verbose", L"talk", L'V', CMDLINE_TYPE_BOOL);
        ASSERT_EQ(0u, parse(ctx.get(), {arg}));
        EXPECT_TRUE(cmdlineGetParameterValid(ctx.get(), L'v')) << arg;
        EXPECT_TRUE(cmdlineGetParameterValid(ctx.get(), L'V')) << arg;
        wchar_t name[16], description[16], c = 0;
        uint32_t kind = 0;
        // Reads the definition back to show the folding: "Verbose" and V went in, "verbose" and v
        // come out.
        ASSERT_EQ(0u, cmdlineGetParameterDetails(ctx.get(), 0, name, 16, description, 16, &c, &kind));
        EXPECT_STREQ(L"verbose", name);
        EXPECT_EQ(L'v', c);
        EXPECT_EQ(CMDLINE_TYPE_BOOL, kind);
    }
    Context strict = makeContext(true);
    cmdlineAddParameterDefinition(strict.get(), L"Verbose", L"talk", L'V', CMDLINE_TYPE_BOOL);
    ASSERT_EQ(0u, parse(strict.get(), {L"/v", L"--verbose", L"--Verbose"}));
    // Neither spelling matches the definition, so both are wrong and keep their typed case. The
    // remaining --Verbose alone makes V valid.
    EXPECT_EQ((Strings{L"/v", L"--verbose"}), list(strict.get(), true));
    EXPECT_TRUE(cmdlineGetParameterValid(strict.get(), L'V'));
    EXPECT_FALSE(cmdlineGetParameterValid(strict.get(), L'v'));

    // The typed text keeps the case as typed.
    Context loose = makeContext(false);
    cmdlineAddParameterDefinition(loose.get(), L"verbose", L"talk", L'v', CMDLINE_TYPE_BOOL);
    parse(loose.get(), {L"--Verbose"});
    wchar_t typed[16];
    uint8_t b;
    EXPECT_EQ(0u, cmdlineGetValueLong(loose.get(), L"VERBOSE", &b, 1, CMDLINE_TYPE_BOOL, typed, 16));
    EXPECT_STREQ(L"Verbose", typed);
}

// A repeated switch overwrites its value, so /n=1 followed by /n=2 leaves 2. A second parse on the
// same context appends to both lists and clears nothing: raw2 follows raw1, and n still holds 2
// although the second line does not mention it.
TEST(Cmdline, LastOccurrenceWinsAndSecondParseAdds) {
    Context ctx = makeContext(false);
    cmdlineAddParameterDefinition(ctx.get(), L"n", L"number", L'n', CMDLINE_TYPE_DWORD);
    parse(ctx.get(), {L"/n=1", L"raw1", L"/n=2"});
    EXPECT_EQ(L"2", valueOf(ctx.get(), L'n').second);
    parse(ctx.get(), {L"raw2", L"/zz"});
    EXPECT_EQ((Strings{L"raw1", L"raw2"}), list(ctx.get(), false));
    EXPECT_EQ((Strings{L"/zz"}), list(ctx.get(), true));
    EXPECT_EQ(L"2", valueOf(ctx.get(), L'n').second);
}

// The line includes the program name, which is skipped. A blank line is accepted as having nothing
// to parse, but a program name alone gives 87, as in the console form. Spaces inside quotes do not
// split, and the quotes stay in the argument: a wholly quoted switch therefore turns raw, and a
// quoted value is stored with its quotes.
TEST(Cmdline, WholeLineSplitting) {
    struct Case {
        const wchar_t* line;
        uint32_t rc;
        Strings raw, wrong;
        std::wstring out;  // string value of switch o
    } cases[] = {
        {L"", 0, {}, {}, L""},
        {L"    ", 0, {}, {}, L""},
        {L"prog.exe", 87, {}, {}, L""},
        {L"prog.exe  \"/out=a b\"  data.bin", 0, {L"\"/out=a b\"", L"data.bin"}, {}, L""},
        {L"prog.exe /out=\"C:\\a b\\c\"", 0, {}, {}, L"\"C:\\a b\\c\""},
        {L"  prog.exe   x  ", 0, {L"x"}, {}, L""},
        // Two adjacent quotes toggle once: the rest of the line stays quoted.
        {L"prog.exe a\"\"b c", 0, {L"a\"\"b c"}, {}, L""},
        {L"prog.exe /w", 0, {}, {L"/w"}, L""},
    };
    for (const Case& c : cases) {
        Context ctx = makeContext(false);
        cmdlineAddParameterDefinition(ctx.get(), L"out", L"output", L'o', CMDLINE_TYPE_STRING);
        EXPECT_EQ(c.rc, cmdlineInitFromWindowApp(ctx.get(), c.line)) << c.line;
        EXPECT_EQ(c.raw, list(ctx.get(), false)) << c.line;
        EXPECT_EQ(c.wrong, list(ctx.get(), true)) << c.line;
        // valueOf gives an empty text for a switch that was not given, so the cases without /out
        // expect an empty string here.
        EXPECT_EQ(c.out, valueOf(ctx.get(), L'o').second) << c.line;
    }
}

// Two Windows error codes recur: 87 (ERROR_INVALID_PARAMETER) for a bad argument, an index out of
// range, a wrong type or a missing value, and 234 (ERROR_MORE_DATA) for a buffer that is too
// small.
TEST(Cmdline, BuffersAndArgumentChecks) {
    Context ctx = makeContext(false);
    EXPECT_EQ(87u, cmdlineAddParameterDefinition(nullptr, L"a", L"d", L'a', 1));
    EXPECT_EQ(87u, cmdlineAddParameterDefinition(ctx.get(), L"a", L"", L'a', 1));
    EXPECT_EQ(87u, cmdlineAddParameterDefinition(ctx.get(), L"a", nullptr, L'a', 1));
    // A description and a nonzero short character are required, whereas the long name may be null,
    // as the definition of b below shows. The refused calls leave nothing behind: the count
    // checked later is 3.
    EXPECT_EQ(87u, cmdlineAddParameterDefinition(ctx.get(), L"a", L"d", 0, 1));
    ASSERT_EQ(0u, cmdlineAddParameterDefinition(ctx.get(), L"string", L"text", L's', CMDLINE_TYPE_STRING));
    ASSERT_EQ(0u, cmdlineAddParameterDefinition(ctx.get(), L"dword", L"number", L'd', CMDLINE_TYPE_DWORD));
    ASSERT_EQ(0u, cmdlineAddParameterDefinition(ctx.get(), nullptr, L"short only",
                                                L'b', CMDLINE_TYPE_BOOL));

    const wchar_t* none[] = {L"prog.exe"};
    // The program name with no arguments is an error here, not an empty success.
    EXPECT_EQ(87u, cmdlineInitFromConsole(ctx.get(), 1, none));
    EXPECT_EQ(87u, cmdlineInitFromConsole(nullptr, 1, none));
    ASSERT_EQ(0u, parse(ctx.get(), {L"/s=abcd", L"/d=9", L"rawtext"}));

    // Raw parameter of 7 characters: 8 is exactly length + 1 and too small, 9 is enough.
    wchar_t buffer[16];
    EXPECT_EQ(234u, cmdlineGetRawParameter(ctx.get(), 0, buffer, 8));
    EXPECT_EQ(0u, cmdlineGetRawParameter(ctx.get(), 0, buffer, 9));
    // There is one raw parameter, so index 1 is already past the end. The wrong list is empty, so
    // even index 0 fails there.
    EXPECT_EQ(87u, cmdlineGetRawParameter(ctx.get(), 1, buffer, 16));
    EXPECT_EQ(87u, cmdlineGetRawParameter(ctx.get(), 0, nullptr, 16));
    EXPECT_EQ(87u, cmdlineGetRawParameter(ctx.get(), 0, buffer, 0));
    EXPECT_EQ(87u, cmdlineGetWrongParameter(ctx.get(), 0, buffer, 16));
    EXPECT_EQ(87u, cmdlineGetRawCount(ctx.get(), nullptr));
    EXPECT_EQ(87u, cmdlineGetWrongParameterCount(nullptr, nullptr));

    // Values: a string needs (length + 1) * 2 bytes, a DWORD four.
    wchar_t text[8];
    // The size of a value buffer is in bytes and an exact fit is enough: "abcd" takes 5 * 2 = 10,
    // so 9 fails. The raw query above counts characters and wants one more than the terminated
    // text.
    EXPECT_EQ(234u, cmdlineGetValueShort(ctx.get(), L's', text, 9, CMDLINE_TYPE_STRING, nullptr, 0));
    EXPECT_EQ(0u, cmdlineGetValueShort(ctx.get(), L's', text, 10, CMDLINE_TYPE_STRING, nullptr, 0));
    EXPECT_STREQ(L"abcd", text);
    uint32_t number = 0;
    EXPECT_EQ(234u, cmdlineGetValueShort(ctx.get(), L'd', &number, 3, CMDLINE_TYPE_DWORD, nullptr, 0));
    EXPECT_EQ(0u, cmdlineGetValueLong(ctx.get(), L"dword", &number, 4, CMDLINE_TYPE_DWORD, nullptr, 0));
    EXPECT_EQ(9u, number);
    // An empty long name is refused, so a definition without a name, such as b, cannot be reached
    // this way.
    EXPECT_EQ(87u, cmdlineGetValueLong(ctx.get(), L"", &number, 4, CMDLINE_TYPE_DWORD, nullptr, 0));
    EXPECT_EQ(87u, cmdlineGetValueShort(ctx.get(), L'd', nullptr, 4, CMDLINE_TYPE_DWORD, nullptr, 0));
    EXPECT_EQ(87u, cmdlineGetValueShort(ctx.get(), L'd', &number, 0, CMDLINE_TYPE_DWORD, nullptr, 0));
    EXPECT_EQ(87u, cmdlineGetValueShort(ctx.get(), L'b', &number, 4, CMDLINE_TYPE_BOOL, nullptr, 0));  // not given
    // A typed-text buffer too small is left alone without an error.
    wchar_t typed[2] = L"#";
    EXPECT_EQ(0u, cmdlineGetValueShort(ctx.get(), L'd', &number, 4, CMDLINE_TYPE_DWORD, typed, 1));
    EXPECT_STREQ(L"#", typed);
    // Two characters hold "d" and its terminator exactly; the typed text does not need the spare
    // character that raw parameters do.
    EXPECT_EQ(0u, cmdlineGetValueShort(ctx.get(), L'd', &number, 4, CMDLINE_TYPE_DWORD, typed, 2));
    EXPECT_STREQ(L"d", typed);

    // Queries of undefined characters add nothing.
    EXPECT_FALSE(cmdlineGetParameterValid(ctx.get(), L'z'));
    // An undefined character gives the same 87 as a defined switch that was not given. The count
    // that follows proves that asking for z did not create an entry.
    EXPECT_EQ(87u, cmdlineGetValueShort(ctx.get(), L'z', &number, 4, CMDLINE_TYPE_DWORD, nullptr, 0));
    uint32_t count = 0;
    EXPECT_EQ(0u, cmdlineGetParameterCount(ctx.get(), &count));
    EXPECT_EQ(3u, count);

    // Details in ascending short-character order: b, d, s; the name is checked before the description.
    wchar_t name[16] = L"", description[16] = L"", c = 0;
    uint32_t kind = 0;
    EXPECT_EQ(0u, cmdlineGetParameterDetails(ctx.get(), 0, name, 16, description, 16, &c, &kind));
    EXPECT_EQ(L'b', c);
    EXPECT_STREQ(L"", name);
    EXPECT_STREQ(L"short only", description);
    // Index 2 is s. Its description "text" has 4 characters, and 5 is refused because details
    // follow the length + 2 rule of the raw parameters. The name passed its own check first, so it
    // has been written although the call fails.
    EXPECT_EQ(234u, cmdlineGetParameterDetails(ctx.get(), 2, name, 16, description, 5, &c, &kind));
    EXPECT_STREQ(L"string", name);  // already copied
    // "string" has 6 characters, so 7 is one too few for the name.
    EXPECT_EQ(234u, cmdlineGetParameterDetails(ctx.get(), 2, name, 7, nullptr, 0, &c, &kind));
    // Null output pointers are skipped for the name, the description and the character, but the
    // kind pointer is required, as the last details call shows.
    EXPECT_EQ(0u, cmdlineGetParameterDetails(ctx.get(), 1, nullptr, 0, nullptr, 0, nullptr, &kind));
    EXPECT_EQ(CMDLINE_TYPE_DWORD, kind);
    EXPECT_EQ(87u, cmdlineGetParameterDetails(ctx.get(), 3, nullptr, 0, nullptr, 0, nullptr, &kind));
    EXPECT_EQ(87u, cmdlineGetParameterDetails(ctx.get(), 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(87u, cmdlineClose(nullptr));
}

// Records are found by character and by long name separately, and a new definition replaces just
// the entries under its own two keys. After the three calls a leads to the second record, c to the
// third, alpha to the first and beta to the third.
TEST(Cmdline, RedefinitionReplacesUnderEachKey) {
    Context ctx = makeContext(false);
    cmdlineAddParameterDefinition(ctx.get(), L"alpha", L"first", L'a', CMDLINE_TYPE_BOOL);
    cmdlineAddParameterDefinition(ctx.get(), L"beta", L"second", L'a', CMDLINE_TYPE_DWORD);
    cmdlineAddParameterDefinition(ctx.get(), L"beta", L"third", L'c', CMDLINE_TYPE_STRING);
    uint32_t count = 0;
    cmdlineGetParameterCount(ctx.get(), &count);
    // The count is of short characters, here a and c, so redefining a did not raise it.
    EXPECT_EQ(2u, count);
    parse(ctx.get(), {L"--alpha", L"/a=5", L"--beta=x"});
    // --alpha still reaches the first record, /a the second, --beta the third.
    EXPECT_EQ(CMDLINE_TYPE_DWORD, valueOf(ctx.get(), L'a').first);
    // --beta=x reaches the third record, whose character is c, so the value shows up under c and
    // not under a.
    EXPECT_EQ(L"x", valueOf(ctx.get(), L'c').second);
    uint8_t b = 0;
    EXPECT_EQ(0u, cmdlineGetValueLong(ctx.get(), L"alpha", &b, 1, CMDLINE_TYPE_BOOL, nullptr, 0));
    EXPECT_EQ(1, b);
}

// kdrtool reads its options with this parser and hands the rest to the subcommand in order.
int runTool(const std::wstring& arguments) {
    // kdrtool.exe is expected in the folder of the running test program. The path is quoted
    // because it may contain spaces; arguments go through as written, quotes included.
    std::wstring self = kdrtest::selfPath();
    std::wstring cmd = L"\"" + self.substr(0, self.rfind(L'\\')) + L"\\kdrtool.exe\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileW without security attributes returns a handle that children do not inherit, so
    // the flag is set here. Without it the child could not use the handle as its output.
    SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    // Stays 1000 when the program cannot be started, a code that no case expects, so the test
    // fails visibly.
    DWORD code = 1000;
    // CreateProcessW may write into the command line, so it gets the string's own buffer. TRUE
    // lets the child inherit the NUL handle.
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(nul);
    return static_cast<int>(code);
}

// The tool's parser stops at the command: --not-mine after version does no harm, while --bogus
// before it gives 2. Options without a command, an empty line and an unknown command also end with
// 2, and asking for help ends with 0.
TEST(Cmdline, KdrtoolOptionsBeforeTheCommand) {
    struct Case {
        const wchar_t* arguments;
        int exitCode;
    } cases[] = {
        {L"--help", 0},          {L"-h version", 0},         {L"help", 0},
        {L"version", 0},         {L"--data=C:\\x version", 0}, {L"-d=\"C:\\a b\" version --not-mine", 0},
        {L"", 2},                {L"--bogus version", 2},    {L"/x version", 2},
        {L"nosuch", 2},          {L"--data=C:\\x", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(c.exitCode, runTool(c.arguments)) << c.arguments;
}

}  // namespace
