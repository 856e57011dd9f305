// How locks turn their callers' names into kernel-object names.
#pragma once

#include "kdrbs/sync.h"

#include <string>

namespace kdr::sync {

// The kernel-object name of a named event or mutex: the name with the OEM vendor, in the global
// namespace when the process may create global objects, else the session's. Empty when the name is
// null, empty or refused (it contains '\').
CStr kernelObjectName(const wchar_t* name);

// Lock names in the narrow code page and back, as the system converts them.
std::string narrowName(const wchar_t* name);
std::wstring wideName(const char* name);

}  // namespace kdr::sync
