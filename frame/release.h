// What the last detach releases for the subsystems above the frame. The frame knows none of them: the
// library's entry, which links them all, hands the list to every attach and detach (library/entry.cpp).
#pragma once

#include <stddef.h>

namespace kdr::frame {

using ReleaseStep = void (*)();

struct ReleaseList {
    ReleaseStep initialization;  // runs first, while the library lock and the settings still exist
    const ReleaseStep* others;   // then these, in order, after the settings are gone
    size_t otherCount;
};

// kdrcmnbsDllMain with the release list of the whole library.
int libraryEntry(int reason, const wchar_t* program, const wchar_t* data, const wchar_t* temp,
                 const ReleaseList& release);

}  // namespace kdr::frame
