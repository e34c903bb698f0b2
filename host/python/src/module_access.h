// The filter module, loaded once per process through its seven entry points.
#pragma once

#include "host/module_loader.h"

namespace flicpy {

// FLIC_MODULE when set; otherwise the module installed with the package (found
// from the extension's own place), or the one built beside it in a build tree.
std::string ModulePath();

// The loaded module; throws a ResultError (RESULT_OPEN_FAILED) when it cannot
// be loaded.
const FilterModule& Module();

}  // namespace flicpy
