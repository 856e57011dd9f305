// osExecAndRetrieveConsoleOutput: a console command run without a window, its output collected
// through a temporary file rather than a pipe, so that the command never blocks on a reader and the
// wait needs no second thread.
#include "kdrbs/exec.h"

#include "kdrCmnOS.h"
#include "kdrbs/str.h"
#include "system/security_owners.h"

#include <stdio.h>

#include <vector>

namespace kdr::sys {

namespace {

// Create for reading and writing, shared for writing; the further bits of the product's open value
// (0x10, 0x80000000) ask for nothing more of this OS layer. Create-new keeps a file of the same name
// that someone else made: the name is drawn again instead.
constexpr uint32_t kTempOpen = 0x8000003Bu | KDR_OPEN_CREATE_NEW;
constexpr int kNameTries = 8;
constexpr uint32_t kFileExists = 80;
constexpr int kDeleteTries = 200;
constexpr DWORD kDeleteWaitMs = 10;

void debugLine(const wchar_t* format, const wchar_t* text, uint32_t code) {
    wchar_t line[1024];
    if (text)
        _snwprintf(line, 1023, format, text);
    else
        _snwprintf(line, 1023, format, code);
    line[1023] = 0;
    OutputDebugStringW(line);
}

// Creates a new temporary file; its name into name.
uint32_t createTempFile(CStr& name, FileObjectOwner& file) {
    uint32_t rc = kFileExists;
    for (int i = 0; i < kNameTries && rc == kFileExists; ++i) {
        if (unsigned long e = name.GetTempFile(nullptr)) return static_cast<uint32_t>(e);
        debugLine(L"Console temp file: %ls\n", name, 0);
        rc = dep_fsOpenFile(name, kTempOpen, file.put(), 0);
        if (rc) debugLine(L"Open file returned error %u\n", nullptr, rc);
    }
    return rc;
}

// The command's console host (and anything the command left running) inherited the file and may hold
// it a moment after the command ended; the delete then waits for that last handle. So that the file is
// gone when the call returns, its name is watched a while (it stays pending for a process that lives
// on, and goes when that one ends).
void removeTempFile(const wchar_t* name) {
    if (dep_fsDeleteFileLaterX(name, 0) != 0) return;
    for (int i = 0; i < kDeleteTries && dep_fsExistFile(name, 0) != 0; ++i) dep_osSleep(kDeleteWaitMs);
}

uint32_t runInto(const wchar_t* commandLine, void* file, uint8_t* buffer, uint32_t size) {
    HandleOwner inheritable;
    if (!DuplicateHandle(GetCurrentProcess(), dep_fsGetAPIHandle(file, 0), GetCurrentProcess(), inheritable.put(), 0,
                         TRUE, DUPLICATE_SAME_ACCESS))
        return GetLastError();

    std::vector<wchar_t> command(commandLine, commandLine + wcslen(commandLine) + 1);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = inheritable.get();
    si.hStdError = inheritable.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return GetLastError();
    HandleOwner process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);

    const uint64_t fileSize = dep_fsGetFileSizeHandle(file);
    if (fileSize == 0) return 0;
    const uint32_t count = fileSize < size ? static_cast<uint32_t>(fileSize) : size;
    if (uint32_t rc = dep_fsSetFilePointer(file, 0, 0, nullptr)) return rc;
    uint32_t got = 0;
    uint32_t rc = dep_fsReadFile(file, buffer, count, &got);
    if (rc == 0 && size - count >= 2) {
        buffer[count] = 0;
        buffer[count + 1] = 0;
    }
    return rc;
}

}  // namespace

}  // namespace kdr::sys

using namespace kdr::sys;

extern "C" uint32_t KDR_CALL osExecAndRetrieveConsoleOutput(const wchar_t* commandLine, void* buffer, uint32_t size) try {
    if (!commandLine || !*commandLine || !buffer || size == 0) return ERROR_INVALID_PARAMETER;
    auto* out = static_cast<uint8_t*>(buffer);
    out[0] = 0;
    if (size > 1) out[1] = 0;
    CStr name;
    FileObjectOwner file;
    uint32_t rc = createTempFile(name, file);
    if (rc) return rc;
    rc = runInto(commandLine, file.get(), out, size);
    file.reset();
    removeTempFile(name);
    return rc;
} catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
}
