/*
 * Remembers the system's view granularity after the first nonzero answer and forwards
 * temporary-number draws to kdr::str.
 */
#include "file/internal.h"

#include "kdrCmnOS.h"
#include "str/temp_draw.h"

#include <stdlib.h>

namespace kdr::file {

uint32_t granularity() {
    static uint32_t g = 0;
    if (!g) g = dep_osGetGranularity();
    return g;
}

uint32_t drawTempNumber() { return kdr::str::drawTempValue(); }

}  // namespace kdr::file
