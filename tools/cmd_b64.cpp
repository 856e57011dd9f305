#include "commands.h"

int cmdB64(const Args&) {
    err(L"b64: not available yet\n");
    return 1;
}
