/*
 * Builds kernel-object names for locks and converts lock names between wide and narrow text, all
 * through CStr; a null name counts as an empty one.
 */
#include "sync/lock_name.h"

namespace kdr::sync {

CStr kernelObjectName(const wchar_t* name) {
    CStr result;
    if (name && *name && result.CreateKernelObjectName(CStr(name), true) != 0) result = L"";
    return result;
}

std::string narrowName(const wchar_t* name) {
    CStr wide(name ? name : L"");
    const char* narrow = wide;
    return narrow ? std::string(narrow) : std::string();
}

std::wstring wideName(const char* name) {
    return static_cast<const std::wstring&>(CStr(name ? name : ""));
}

}  // namespace kdr::sync
