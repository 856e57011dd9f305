#include "commands.h"

int cmdDigest(const Args&) {
    err(L"digest: not available yet\n");
    return 1;
}
