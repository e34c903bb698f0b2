// Where the tool finds the filter module.
#pragma once

#include <string>

namespace cli {

// FLIC_MODULE when set; else the module installed beside the tool (its path
// from the tool's directory is fixed when the tool is built); else the module
// of the build tree the tool was built in.
std::string ModulePath();

}  // namespace cli
