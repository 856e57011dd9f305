/*
 * Prints one fixed version line and returns 0, ignoring its arguments.
 */
#include "commands.h"

int cmdVersion(const Args&) {
    out(L"kdrtool 5.0.0 (kdrCmnBS, kdrCmnOS, kdrCmnIS)\n");
    return 0;
}
