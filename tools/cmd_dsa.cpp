#include "commands.h"

int cmdDsa(const Args&) {
    err(L"dsa: not available yet\n");
    return 1;
}
