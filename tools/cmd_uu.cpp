#include "commands.h"

int cmdUu(const Args&) {
    err(L"uu: not available yet\n");
    return 1;
}
