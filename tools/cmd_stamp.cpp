#include "commands.h"

int cmdStamp(const Args&) {
    err(L"stamp: not available yet\n");
    return 1;
}
