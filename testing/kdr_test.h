// Support for the tests: where the committed fixtures are, scratch folders, and child processes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kdrtest {

// A path under the source tree as a Windows path ("Z:\..."), e.g. sourcePath(L"codec/tests/data/a.gz").
std::wstring sourcePath(const std::wstring& relative);

// A fresh, empty folder for the calling test (under the build tree), as a Windows path.
std::wstring scratchFolder(const std::wstring& name);

// A fresh scratch folder named after the running test ("Suite-Name").
std::wstring testScratchFolder();

// A name that no other test of this program, nor another program running at once or left over from
// an earlier run in a kept prefix, uses: the stem, the process id, the tick count and a serial.
std::wstring uniqueName(const std::wstring& stem);

// The full path of the running test program.
std::wstring selfPath();

// A file of the build's program folder, beside the running test program (e.g. L"kdrtool.exe").
std::wstring besideSelf(const std::wstring& file);

// Runs this test program again with the given arguments and returns its exit code (-1 when it could
// not start or did not end within timeoutMs).
int runSelf(const std::wstring& arguments, unsigned timeoutMs = 60000);

// The same for another program (e.g. a copy of this one placed elsewhere).
int runProgram(const std::wstring& program, const std::wstring& arguments, unsigned timeoutMs = 60000);

// The same, collecting what the program writes to its standard output into *output.
int runProgramOutput(const std::wstring& program, const std::wstring& arguments, std::string* output,
                     unsigned timeoutMs = 60000);

// How a program is started beyond its arguments.
struct ProgramStart {
    std::wstring folder;                 // its current folder; empty: this program's
    const std::string* input = nullptr;  // what its standard input reads; null: this program's input
    unsigned timeoutMs = 60000;
};
int runProgramOutput(const std::wstring& program, const std::wstring& arguments, std::string* output,
                     const ProgramStart& start);

// Cuts the file to size with the host's truncate (the scratch folders live on Z:, the host's root).
// Windows and Wine refuse to cut a file that has a view (1224), but the host's truncate still cuts it
// under Wine, and the pages behind the view then fault as a vanished medium would. Wine only.
bool truncateOnHost(const std::wstring& windowsPath, uint64_t size);
// Only starts the host's truncate and returns, for a test that works on the file while it is cut.
bool startTruncateOnHost(const std::wstring& windowsPath, uint64_t size);

// Writes a file of exactly these bytes (replacing one that exists); true when all of them were written.
bool writeFileBytes(const std::wstring& path, const void* data, size_t length);
bool writeFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);

// The bytes of a file, read while others may have it open for any access; empty when it cannot be
// opened.
std::vector<uint8_t> readFileBytes(const std::wstring& path);
// The same as text, for logs and program output.
std::string readFileText(const std::wstring& path);

// True when a file or folder of that path exists.
bool exists(const std::wstring& path);

// The names in a folder (not "." and ".."), or only those of its files.
std::vector<std::wstring> folderEntries(const std::wstring& folder, bool filesOnly = false);

// True under Wine (ntdll exports wine_get_version).
bool underWine();

}  // namespace kdrtest
