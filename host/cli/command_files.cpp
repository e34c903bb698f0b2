#include "host/cli/command_files.h"

#include <cstdio>

#include "host/cli/animation.h"
#include "host/cli/errors.h"
#include "host/cli/inputs.h"
#include "host/cli/paths.h"

namespace cli {

OutputTarget DefaultOutput(const std::string& name, const std::vector<FileIdentity>& inputs) {
    OutputTarget target = ResolveOutput(name, inputs);
    if (target.exists) Fail(target.name, "already exists; name it with -o to replace it");
    return target;
}

void CheckNewFlc(const FilterModule& module, const OutputTarget& target, bool force) {
    if (HasExtension(target.name, "fli")) {
        Fail(target.name,
             "FLI files are read-only; flic writes FLC files, so name the output .flc");
    }
    if (force) return;
    if (!HasExtension(target.name, "flc")) {
        Fail(target.name, "flic writes FLC files: name the output .flc (--force takes any name)");
    }
    if (target.exists && !IsFlicFile(module, target.path)) {
        Fail(target.name, "exists and is not a FLIC file (--force replaces it)");
    }
}

std::string FlcOutputName(const std::optional<std::string>& named, const std::string& fallback) {
    std::string name = named.value_or(fallback);
    if (IsStandardStream(name)) throw UsageError("FLC files cannot be written to standard output");
    return name;
}

void CheckDamage(const std::string& path, const std::string& damage, size_t pagesBefore,
                 bool salvage) {
    if (damage.empty()) return;
    if (pagesBefore == 0) Fail(path, damage);
    if (!salvage) {
        Fail(path,
             damage + "; --salvage writes the " + Counted(pagesBefore, "page") + " before it");
    }
}

int ReportSalvage(const std::string& path, const std::string& damage, size_t written) {
    if (damage.empty()) return 0;
    std::fprintf(stderr, "flic: %s: %s; the %s before it %s written\n", DisplayName(path).c_str(),
                 damage.c_str(), Counted(written, "page").c_str(), written == 1 ? "was" : "were");
    return 1;
}

}  // namespace cli
