/*
 * Keeps two separate counts, one of attaches and one of initialisations, changed by interlocked
 * calls. A decrement without a matching increment is taken back at once, so a surplus release
 * leaves the count at 0.
 */
#include "kdrCmnOS.h"
#include "frame/win.h"

namespace {
volatile long g_attachCount = 0;
volatile long g_initCount = 0;
}  // namespace

extern "C" uint32_t KDR_CALL kdrcmnosDllMain(int reason) {
    if (reason == 1) {
        InterlockedIncrement(&g_attachCount);
    } else if (reason == 0) {
        if (InterlockedDecrement(&g_attachCount) < 0) InterlockedIncrement(&g_attachCount);
    }
    return 0;
}

extern "C" uint32_t KDR_CALL cmnosInit(uint32_t) {
    InterlockedIncrement(&g_initCount);
    return 0;
}

extern "C" uint32_t KDR_CALL cmnosFree(uint32_t) {
    if (InterlockedDecrement(&g_initCount) < 0) InterlockedIncrement(&g_initCount);
    return 0;
}
