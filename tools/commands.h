// The subcommands of kdrtool. Each takes the arguments after its own name and returns the exit code.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::wstring>;

struct Command {
    const wchar_t* name;
    const wchar_t* usage;
    int (*run)(const Args& args);
};

// Every subcommand, in the order --help lists them.
const std::vector<Command>& commands();

// Prints to stdout/stderr in UTF-8.
void out(const std::wstring& text);
void err(const std::wstring& text);
