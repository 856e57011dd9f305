#include "commands.h"

int cmdFolders(const Args&) {
    err(L"folders: not available yet\n");
    return 1;
}
