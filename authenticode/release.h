// What authenticode keeps once per process, released by the last detach.
#pragma once

namespace kdr::auth {

// The system trust libraries.
void releaseTrustLibraries();

}  // namespace kdr::auth
