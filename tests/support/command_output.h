// Running a shell command in a test and taking what it prints.
#pragma once

#include <string>

// Runs the command through the shell; its standard output, and in *status
// what pclose gave (-1 when it could not start).
std::string RunCommand(const std::string& command, int* status);
