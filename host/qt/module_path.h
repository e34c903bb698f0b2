// Where the plugin finds the filter module.
#pragma once

#include <string>

// The module installed beside this plugin when there is one (the plugin is
// installed), else the module it was built with (the plugin runs from the
// build tree).
std::string ModulePathForThisPlugin();
