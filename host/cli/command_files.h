// What the commands share about their files: outputs named after an input,
// new FLC outputs, and pages that cannot be read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/output_target.h"
#include "host/module_loader.h"

namespace cli {

// Names the program made up itself replace nothing: only an output argument may.
OutputTarget DefaultOutput(const std::string& name, const std::vector<FileIdentity>& inputs);

// A new FLC file goes by its extension; an existing file that is not FLIC is
// kept from being replaced by a slip of the command line, unless forced.
void CheckNewFlc(const FilterModule& module, const OutputTarget& target, bool force);

// The name of an FLC output: FLC files are written with seeks back to their
// header, so no stream holds them.
std::string FlcOutputName(const std::optional<std::string>& named, const std::string& fallback);

// A page that cannot be read ends the run. Without salvage nothing is
// written; with it the pages before it are, and the damage is told.
void CheckDamage(const std::string& path, const std::string& damage, size_t pagesBefore,
                 bool salvage);

// Tells where the damage starts after a salvage; the exit status.
int ReportSalvage(const std::string& path, const std::string& damage, size_t written);

}  // namespace cli
