// kdrtool exec COMMAND: runs the command line without a window and prints what it printed, as its
// bytes (at most 1 MiB).
#include "commands.h"

#include "kdrCmnBS.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <vector>

int cmdExec(const Args& args) {
    if (args.size() != 1) {
        err(L"exec: usage: exec COMMAND\n");
        return 1;
    }
    std::vector<char> output((1u << 20) + 2);
    uint32_t rc = osExecAndRetrieveConsoleOutput(args[0].c_str(), output.data(), static_cast<uint32_t>(output.size()));
    if (rc) {
        err(L"exec: cannot run the command (" + std::to_wstring(rc) + L")\n");
        return 1;
    }
    // The output ends at the 16-bit zero the call stores after it.
    size_t n = 0;
    while (n + 1 < output.size() && !(output[n] == 0 && output[n + 1] == 0)) ++n;
    // The command's bytes as they are: no line-end translation of its output.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    fwrite(output.data(), 1, n, stdout);
    return 0;
}
