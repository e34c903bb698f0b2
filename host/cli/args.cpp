/*
 * Sorts a command's words into positional arguments, flags and options with values, guided by the
 * names the command knows. The constructor does all the parsing and throws UsageError for what it
 * cannot place, so the other methods only look up or count what it stored. ParseCount turns an
 * option's text into a bounded number.
 */
#include "host/cli/args.h"

#include <algorithm>
#include <cctype>

#include "host/cli/errors.h"

namespace cli {

Args::Args(const std::vector<std::string>& words, const KnownOptions& known) {
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is shorter than two characters and so stays an argument, as does everything
        // after "--".
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positional_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        size_t equals = word.find('=');
        std::string name = word.substr(0, equals);
        // A flag written with "=" does not match here and ends as an unknown option, unless the
        // name also takes a value.
        if (known.flags.count(name) != 0 && equals == std::string::npos) {
            flags_.insert(name);
        } else if (known.values.count(name) != 0) {
            if (equals == std::string::npos && i + 1 == words.size()) {
                throw UsageError("option " + name + " needs a value");
            }
            // The next word is taken even when it starts with a dash, so "-o -" works. A repeated
            // option keeps its last value.
            values_[name] = equals != std::string::npos ? word.substr(equals + 1) : words[++i];
        } else {
            throw UsageError("unknown option " + word);
        }
    }
}

std::optional<std::string> Args::value(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void Args::expectPositional(size_t min, size_t max) const {
    if (positional_.size() < min) throw UsageError("missing arguments");
    if (positional_.size() > max) throw UsageError("too many arguments: " + positional_[max]);
}

unsigned long ParseCount(const std::string& text, const std::string& option, unsigned long max) {
    bool digits =
        !text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoul(text) > max) {
        throw UsageError("bad value '" + text + "' for " + option + " (a whole number up to " +
                         std::to_string(max) + ")");
    }
    return std::stoul(text);
}

}  // namespace cli
