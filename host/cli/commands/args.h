// The command line of one subcommand: positional arguments and options.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/cli/formats/reshape.h"

namespace cli {

struct KnownOptions {
    std::set<std::string> flags;   // options without a value, e.g. "--stamp"
    std::set<std::string> values;  // options with a value, e.g. "-o", "--pages"
};

class Args {
  public:
    // Parsed with getopt_long: options may come anywhere, as "--name value",
    // "--name=value" or "-o value"; "--" ends them, and "-" alone is an
    // argument (standard input or output). An option the command does not
    // know is a UsageError. For a command that takes --pages, arguments
    // written as gifsicle selects frames ("#0-5", counted from 0) are its
    // page list.
    Args(const std::vector<std::string>& words, const KnownOptions& known);

    const std::vector<std::string>& positional() const { return positional_; }
    bool has(const std::string& flag) const { return flags_.count(flag) != 0; }
    std::optional<std::string> value(const std::string& name) const;

    // Fails unless the count of positional arguments lies in min .. max.
    void expectPositional(size_t min, size_t max) const;

  private:
    std::vector<std::string> positional_;
    std::set<std::string> flags_;
    std::map<std::string, std::string> values_;
};

// Takes the options every command has out of the words, wherever they stand
// before "--": --max-pixels N (or --max-pixels=N), the most pixels one picture
// may have. A UsageError for a value that is not a whole number from 1.
std::optional<uint64_t> TakeMaxPixels(std::vector<std::string>& words);

// Takes -q and --quiet out of the words, wherever they stand before "--";
// whether one was there.
bool TakeQuiet(std::vector<std::string>& words);

// A whole number in 0 .. max, or a UsageError naming the option.
unsigned long ParseCount(const std::string& text, const std::string& option, unsigned long max);

// gifsicle's -O3, which optimize and to-gif take for what they always do:
// the smallest file they can write. A UsageError for another level.
void CheckSmallest(const Args& args);

// --crop and --resize of the command line.
Reshape ReshapeOption(const Args& args);

}  // namespace cli
