// The tracker client's process-wide default device name.
#pragma once

#include <string>

namespace kdr::sys {

// The device a null name or a null tracker opens. Tests point it at the device of the stand-in driver
// they started, so that parallel test programs never share one device; the product never changes it.
std::wstring defaultTrackerDevice();
void setDefaultTrackerDevice(const std::wstring& name);  // empty: back to USN_DEFAULT_DEVICE

}  // namespace kdr::sys
