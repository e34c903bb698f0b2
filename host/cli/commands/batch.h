// Commands that change or convert one file take several, each on its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/cli/commands/args.h"

namespace cli {

// Runs the work on each file in turn: a file that fails is told and the
// files after it are still done. The exit status: the work's own for one
// file, and for several 0 when every one went well, otherwise 1. A usage
// error ends the whole run, as it would end the run of every file.
int ForEachFile(const std::vector<std::string>& files,
                const std::function<int(const std::string& file)>& work);

// -o names the output of one file: with several, each output is named after
// its file.
void CheckOneNamedOutput(const Args& args);

}  // namespace cli
