#include "commands.h"

int cmdIni(const Args&) {
    err(L"ini: not available yet\n");
    return 1;
}
