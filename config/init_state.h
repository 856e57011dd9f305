// Internal view of the initialization for the release at the last detach and for tests.
#pragma once

#include "kdrbs/config.h"

#include <string>

namespace kdr::config {

// cmnbInit calls not yet matched by cmnbFree.
int initializationCount();

// The machine's product settings key, and its form for an OEM vendor.
std::wstring productKey(const std::wstring& vendor);

// Ends every outstanding cmnbInit (the first step of the last detach).
void releaseInitialization();

// Resolves the product settings (called by the first cmnbInit with its flags, under the library lock).
void resolveSettings(int flags);

// One cmnbInit for the time of a call into the library's own entries, matched by cmnbFree.
class InitScope {
public:
    InitScope() { cmnbInit(0); }
    ~InitScope() { cmnbFree(nullptr); }
    InitScope(const InitScope&) = delete;
    InitScope& operator=(const InitScope&) = delete;
};

}  // namespace kdr::config
