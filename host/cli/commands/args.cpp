/*
 * Splits a subcommand's words into flags, option values and positional arguments with getopt_long,
 * and turns number and geometry options into checked values. The Args constructor builds a table
 * from the options the command knows, loops over getopt_long, then sorts what is left over into
 * arguments and page selections. TakeMaxPixels and TakeQuiet edit the raw word list instead, so
 * they belong before an Args is built from it. Bad input is reported by throwing UsageError.
 * Parsing goes through getopt's global variables, so two parses must not run at once.
 */
#include "host/cli/commands/args.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

// getopt_long's table: long options by name, a value or none; each gets an
// index as its return value, past every character a short option can be.
constexpr int kFirstIndex = 256;

// The entries of longOptions point into the strings of names, so names must be complete before the
// first entry is made. Moving the table keeps these pointers good; copying it would not.
struct OptionTable {
    std::vector<std::string> names;  // "--stamp", "-o"
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // ':' first: a missing value is told apart
};

// With flags {--force} and values {--pages, -o}, names becomes --force, --pages, -o, so --pages
// returns 256 + 1 = 257, while -o goes into shortOptions as "o:".
OptionTable MakeTable(const KnownOptions& known) {
    OptionTable table;
    for (const std::set<std::string>* group : {&known.flags, &known.values}) {
        for (const std::string& name : *group) table.names.push_back(name);
    }
    table.longOptions.reserve(table.names.size() + 1);
    for (size_t i = 0; i < table.names.size(); ++i) {
        const std::string& name = table.names[i];
        bool hasValue = known.values.count(name) != 0;
        if (name.size() == 2) {
            table.shortOptions += name[1];
            if (hasValue) table.shortOptions += ':';
        } else {
            table.longOptions.push_back(option{name.c_str() + 2,
                                               hasValue ? required_argument : no_argument, nullptr,
                                               kFirstIndex + int(i)});
        }
    }
    table.longOptions.push_back(option{nullptr, 0, nullptr, 0});
    return table;
}

// The option a return value of getopt_long stands for.
const std::string& NameOf(const OptionTable& table, int code) {
    if (code >= kFirstIndex) return table.names[size_t(code - kFirstIndex)];
    for (const std::string& name : table.names) {
        if (name.size() == 2 && name[1] == code) return name;
    }
    throw UsageError("unknown option");
}

// The word is cut at '=', so --force=yes is found as the known --force and told that it takes no
// value.
[[noreturn]] void Refuse(const OptionTable& table, const std::string& word, bool missingValue) {
    std::string name = word.substr(0, word.find('='));
    bool known = std::find(table.names.begin(), table.names.end(), name) != table.names.end();
    if (missingValue) throw UsageError("option " + name + " needs a value");
    if (known) throw UsageError("option " + name + " takes no value");
    throw UsageError("unknown option " + word);
}

// "#3", "#0-5", "#5-", "#-1": frames as gifsicle selects them.
bool IsSelection(const std::string& word) {
    return word.size() > 1 && word[0] == '#' &&
           std::all_of(word.begin() + 1, word.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0 || c == '-'; });
}

}  // namespace

Args::Args(const std::vector<std::string>& words, const KnownOptions& known) {
    OptionTable table = MakeTable(known);
    std::string program = "flic";
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies(words);
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = int(argv.size()) - 1;
    // getopt_long would print its own message; Refuse throws one instead.
    opterr = 0;
    optind = 0;  // starts afresh, as each command parses its own words
    for (;;) {
        int code = getopt_long(argc, argv.data(), table.shortOptions.c_str(),
                               table.longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == '?' || code == ':') {
            // For a long option getopt_long leaves its table value in optopt,
            // which names nothing the user wrote: the word itself does.
            std::string word = argv[size_t(optind - 1)];
            // Within a cluster such as -qx optind may not have moved past the word yet, so a bad
            // short option is rebuilt from optopt.
            if (code == '?' && optopt > 0 && optopt < kFirstIndex)
                word = std::string("-") + char(optopt);
            Refuse(table, word, code == ':');
        }
        const std::string& name = NameOf(table, code);
        if (known.values.count(name) != 0) {
            // The text is copied out of argv, and a repeated option keeps its last value.
            values_[name] = optarg;
        } else {
            flags_.insert(name);
        }
    }
    std::string selections;
    // getopt_long has moved the words that are not options behind optind, in their old order.
    for (int i = optind; i < argc; ++i) {
        std::string word = argv[size_t(i)];
        bool selection = IsSelection(word) && known.values.count("--pages") != 0;
        if (!selection) positional_.push_back(word);
        // The words #0-5 and #8 become "#0-5,#8", with the '#' kept.
        if (selection) selections += (selections.empty() ? "" : ",") + word;
    }
    if (!selections.empty()) {
        if (values_.count("--pages") != 0) {
            throw UsageError("pages are chosen with --pages or as #N-M, not both");
        }
        values_["--pages"] = selections;
    }
}

std::optional<std::string> Args::value(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void Args::expectPositional(size_t min, size_t max) const {
    if (positional_.size() < min) throw UsageError("missing arguments");
    // With max 1 and the arguments a b c this names b, the first one too many.
    if (positional_.size() > max) throw UsageError("too many arguments: " + positional_[max]);
}

std::optional<uint64_t> TakeMaxPixels(std::vector<std::string>& words) {
    const std::string name = "--max-pixels";
    std::optional<std::string> text;
    // After an erase i stays, because the next word has moved into its place; a later --max-pixels
    // overrides an earlier one.
    for (size_t i = 0; i < words.size() && words[i] != "--";) {
        if (words[i] == name) {
            if (i + 1 == words.size()) throw UsageError("option " + name + " needs a value");
            text = words[i + 1];
            words.erase(words.begin() + long(i), words.begin() + long(i) + 2);
        } else if (words[i].rfind(name + "=", 0) == 0) {
            text = words[i].substr(name.size() + 1);
            words.erase(words.begin() + long(i));
        } else {
            ++i;
        }
    }
    if (!text) return std::nullopt;
    // This is 4294836225: ten digits, as many as ParseCount takes.
    constexpr unsigned long kMostPixels = 65535ul * 65535ul;  // of any FLIC picture
    unsigned long pixels = ParseCount(*text, name, kMostPixels);
    if (pixels == 0) throw UsageError("bad value '0' for " + name + " (a picture has pixels)");
    return uint64_t(pixels);
}

bool TakeQuiet(std::vector<std::string>& words) {
    // The search for options stops at "--", so a -q b -- -q becomes a b -- -q.
    auto end = std::find(words.begin(), words.end(), "--");
    auto kept = std::remove_if(words.begin(), end, [](const std::string& word) {
        return word == "-q" || word == "--quiet";
    });
    bool found = kept != end;
    words.erase(kept, end);
    return found;
}

unsigned long ParseCount(const std::string& text, const std::string& option, unsigned long max) {
    // The digits are checked first because stoul would accept " 5", "-1" or "12ab"; the limit of
    // ten digits keeps the number within a 64-bit unsigned long.
    bool digits =
        !text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoul(text) > max) {
        throw UsageError("bad value '" + text + "' for " + option + " (a whole number up to " +
                         std::to_string(max) + ")");
    }
    return std::stoul(text);
}

void CheckSmallest(const Args& args) {
    std::optional<std::string> level = args.value("-O");
    // No -O at all passes; the text itself is compared, so 03 is refused.
    if (level && *level != "3") {
        throw UsageError("bad value '" + *level + "' for -O (flic writes the smallest file it " +
                         "can, gifsicle's -O3)");
    }
}

Reshape ReshapeOption(const Args& args) {
    // Crop and resize are independent: either, both or neither may be given, and what is not given
    // keeps Reshape's default.
    Reshape reshape;
    if (std::optional<std::string> crop = args.value("--crop")) {
        reshape.crop = ParseCrop(*crop, "--crop");
    }
    if (std::optional<std::string> size = args.value("--resize")) {
        reshape.resize = ParseSize(*size, "--resize");
    }
    return reshape;
}

}  // namespace cli
