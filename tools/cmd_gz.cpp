#include "commands.h"

int cmdGz(const Args&) {
    err(L"gz: not available yet\n");
    return 1;
}
