/*
 * Supports tests that run as Windows programs, on Windows paths that map to a Unix host through
 * drive Z:. It turns the source and build directories into such paths, hands out scratch folders
 * below the build directory, starts child programs and reads or writes whole files. The helpers
 * that run a program and wait for it all end in the runProgramOutput overload taking a
 * ProgramStart, which does the redirection, waiting and cleanup. Two helpers instead start a host
 * tool to resize a file, since its completion has to be observed through the file itself.
 */
#include "testing/kdr_test.h"

#include "frame/win.h"

#include <gtest/gtest.h>

#include <vector>

namespace kdrtest {

namespace {

// Turns "/a/b" into "Z:\a\b". Each byte becomes one wide character, so the path is expected to be
// ASCII.
std::wstring toWindows(const char* unixPath) {
    std::wstring out = L"Z:";
    for (const char* p = unixPath; *p; ++p) out.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(*p));
    return out;
}

// Works depth first, because RemoveDirectoryW removes only an empty folder. Results are ignored: a
// folder that does not exist is simply left so, and an entry that cannot be deleted keeps its
// parents in place.
void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            // Following these two entries would recurse into the same folder or climb out of it.
            if (name == L"." || name == L"..") continue;
            std::wstring full = folder + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::wstring sourcePath(const std::wstring& relative) {
    std::wstring path = toWindows(KDR_SOURCE_DIR) + L"\\" + relative;
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::wstring scratchFolder(const std::wstring& name) {
    std::wstring base = toWindows(KDR_BINARY_DIR) + L"\\scratch";
    // Fails harmlessly when the folder is already there.
    CreateDirectoryW(base.c_str(), nullptr);
    // The process id keeps test programs running in parallel apart. Ids are reused, so a folder
    // left by an earlier process is removed first; asking twice for one name in the same process
    // empties the folder too.
    std::wstring folder = base + L"\\" + name + L"-" + std::to_wstring(GetCurrentProcessId());
    removeTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Must be called while a test is running, since GoogleTest has no current test info otherwise. A
// slash would be taken as a subfolder, so test "Reads/0" of suite "Sizes/Codec" gets
// "Sizes_Codec-Reads_0".
std::wstring testScratchFolder() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::wstring wide(name.begin(), name.end());
    for (auto& c : wide)
        if (c == L'/') c = L'_';  // parameterized suites and tests
    return scratchFolder(wide);
}

std::wstring uniqueName(const std::wstring& stem) {
    static LONG serial = 0;
    // The process id and tick count separate processes, and the interlocked counter separates
    // calls within one, even from several threads in the same tick.
    return stem + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
           std::to_wstring(InterlockedIncrement(&serial));
}

std::wstring selfPath() {
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return std::wstring(buf.data(), n);
}

int runSelf(const std::wstring& arguments, unsigned timeoutMs) {
    return runProgram(selfPath(), arguments, timeoutMs);
}

std::wstring besideSelf(const std::wstring& file) {
    const std::wstring self = selfPath();
    // The + 1 keeps the backslash: "Z:\b\t.exe" is cut to "Z:\b\" before the file name is added.
    return self.substr(0, self.rfind(L'\\') + 1) + file;
}

int runProgram(const std::wstring& program, const std::wstring& arguments, unsigned timeoutMs) {
    return runProgramOutput(program, arguments, nullptr, timeoutMs);
}

int runProgramOutput(const std::wstring& program, const std::wstring& arguments, std::string* output,
                     unsigned timeoutMs) {
    ProgramStart start;
    start.timeoutMs = timeoutMs;
    return runProgramOutput(program, arguments, output, start);
}

int runProgramOutput(const std::wstring& program, const std::wstring& arguments, std::string* output,
                     const ProgramStart& start) {
    // Only the program is quoted; the arguments go through as given, so callers quote those that
    // contain spaces. CreateProcessW may write to the command line, which is why it is a mutable
    // string.
    std::wstring cmd = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // TRUE makes the handles created with these attributes inheritable, so that the child can use
    // them.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr, in = nullptr;
    std::wstring inputPath;
    if (start.input) {
        // A file, not a pipe: a pipe filled before the program starts would block on a long input.
        static LONG serial = 0;
        const std::wstring base = toWindows(KDR_BINARY_DIR) + L"\\scratch";
        CreateDirectoryW(base.c_str(), nullptr);
        inputPath = base + L"\\stdin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(InterlockedIncrement(&serial)) + L".txt";
        if (!writeFileBytes(inputPath, start.input->data(), start.input->size())) return -1;
        in = CreateFileW(inputPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
        if (in == INVALID_HANDLE_VALUE) return -1;
    }
    if (output && !CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        if (in) CloseHandle(in);
        return -1;
    }
    if (output || in) {
        // The read end belongs to this process alone, so it is taken out of what the child
        // inherits.
        if (readEnd) SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        // This flag makes the child take all three standard handles from si, so those not
        // redirected are filled with this process's own.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd ? writeEnd : GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = in ? in : GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, output || in, 0, nullptr,
                                  start.folder.empty() ? nullptr : start.folder.c_str(), &si, &pi);
    // The child has its own copy by now. While this one stayed open, ReadFile below would never
    // see the end of the pipe.
    if (writeEnd) CloseHandle(writeEnd);
    if (in) CloseHandle(in);
    if (!started) {
        if (readEnd) CloseHandle(readEnd);
        return -1;
    }
    CloseHandle(pi.hThread);
    if (readEnd) {
        // Drained before the wait: a full pipe would stop the program.
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) output->append(buffer, got);
        CloseHandle(readEnd);
    }
    DWORD wait = WaitForSingleObject(pi.hProcess, start.timeoutMs);
    // A timeout yields -1, the same as a failure to start; the 1 given to TerminateProcess is not
    // returned.
    DWORD code = static_cast<DWORD>(-1);
    if (wait == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hProcess);
    // The file was opened without delete sharing, so it is deleted only once the child is done
    // with it.
    if (!inputPath.empty()) DeleteFileW(inputPath.c_str());
    return static_cast<int>(code);
}

bool writeFileBytes(const std::wstring& path, const void* data, size_t length) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // A length of zero skips the write and leaves an empty file. A length beyond 32 bits is cut by
    // the cast, and the comparison with put then reports failure.
    const BOOL ok = length == 0 || WriteFile(h, data, static_cast<DWORD>(length), &put, nullptr);
    CloseHandle(h);
    return ok && put == length;
}

bool writeFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    return writeFileBytes(path, bytes.data(), bytes.size());
}

std::string readFileText(const std::wstring& path) {
    std::string text;
    // Full sharing lets a file be read while another process still has it open for writing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives the same empty string as an empty file; use exists to
    // tell them apart.
    if (h == INVALID_HANDLE_VALUE) return text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
    CloseHandle(h);
    return text;
}

// True for folders as well as files.
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> folderEntries(const std::wstring& folder, bool filesOnly) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = fd.cFileName;
        const bool folderEntry = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (name != L"." && name != L".." && !(filesOnly && folderEntry)) names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

std::vector<uint8_t> readFileBytes(const std::wstring& path) {
    const std::string text = readFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool startTruncateOnHost(const std::wstring& windowsPath, uint64_t size) {
    // Dropping the two characters "Z:" turns "Z:\a\b" into "/a/b" once the slashes are changed.
    std::wstring unixPath = windowsPath.substr(2);  // the scratch folders live on Z:, the host's root
    for (auto& c : unixPath)
        if (c == L'\\') c = L'/';
    // The path is not quoted, so it must contain no spaces.
    std::wstring command = L"Z:\\usr\\bin\\truncate -s " + std::to_wstring(size) + L" " + unixPath;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Success means only that the tool was started; the file may not have its new size yet.
    if (!CreateProcessW(L"Z:\\usr\\bin\\truncate", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool truncateOnHost(const std::wstring& windowsPath, uint64_t size) {
    if (!startTruncateOnHost(windowsPath, size)) return false;
    // Wine cannot wait for a host process: watch the size instead.
    for (int i = 0; i < 500; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        // Polls up to 500 times, 10 ms apart, so about five seconds. The high half must be zero,
        // so only sizes below 4 GiB can be confirmed.
        if (GetFileAttributesExW(windowsPath.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
            data.nFileSizeLow == size)
            return true;
        Sleep(10);
    }
    return false;
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace kdrtest
