// The subcommands of flic. Each takes the words after its name and returns
// the exit status; failures are thrown as Failure or UsageError.
#pragma once

#include <string>
#include <vector>

#include "host/cli/commands/args.h"
#include "host/module_loader.h"

namespace cli {

using Words = std::vector<std::string>;

int RunInfo(const FilterModule& module, const Words& words);
int RunExtract(const FilterModule& module, const Words& words);
int RunCreate(const FilterModule& module, const Words& words);
// create's work for cat, whose inputs' stamps of one size are kept.
int RunJoin(const FilterModule& module, const Words& words);
int RunCat(const FilterModule& module, const Words& words);
int RunFromGif(const FilterModule& module, const Words& words);
int RunToGif(const FilterModule& module, const Words& words);
int RunToWebp(const FilterModule& module, const Words& words);
int RunAppend(const FilterModule& module, const Words& words);
int RunInsert(const FilterModule& module, const Words& words);
int RunReplace(const FilterModule& module, const Words& words);
int RunDelete(const FilterModule& module, const Words& words);
int RunOptimize(const FilterModule& module, const Words& words);
int RunSetDelay(const FilterModule& module, const Words& words);
int RunStamp(const FilterModule& module, const Words& words);
int RunDemo(const FilterModule& module, const Words& words);
int RunThumbnail(const FilterModule& module, const Words& words);

// The options of create, which cat shares.
const KnownOptions& CreateOptions();

struct Command {
    const char* name;
    const char* synopsis;  // the arguments after the name
    const char* summary;   // one line for the overview
    const char* details;   // what it does, its options and examples
    int (*run)(const FilterModule& module, const Words& words);
};

const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);

// The overview of all commands, and the help of one.
std::string OverviewHelp();
std::string CommandHelp(const Command& command);

// What a usage error adds: the command's usage line and where help is.
std::string UsageHint(const Command& command);

}  // namespace cli
