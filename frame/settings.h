// Process-wide state of the library frame: attach count, library lock, product settings and the
// default window sizes. Other subsystems read and fill it; it takes no lock of its own.
#pragma once

#include <stdint.h>
#include <string>

namespace kdr::frame {

struct ProductSettings {
    std::wstring oem, program, data, temp, specialTemp, engine, journal, key, log, report, integrity,
        certFile, sump, moved, fwData;
    std::string journalUtf8;
    std::wstring systemFolder;  // the Windows folder with a trailing '\'
};

// The settings, or null while the library is not attached.
ProductSettings* settings();

// The library lock (a kdrCmnOS critical section), or null while not attached.
void* libraryLock();

uint32_t defaultMappingWindow();
uint32_t defaultSimulatedWindow();

// Applies the setters' trailing-separator rule to folder (all separators, keep a root, '/' too).
std::wstring withoutTrailingSeparators(const wchar_t* folder);

// Attach count, for tests.
int attachCount();

}  // namespace kdr::frame
