/*
 * Reads a shell command's pipe until fread returns nothing, and only then lets pclose wait for its
 * exit.
 */
#include "support/command_output.h"

#include <cstdio>

std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[65536];
    // A count of 0 means end of output or a read error.
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    *status = pclose(pipe);
    return output;
}
