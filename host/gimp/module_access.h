// The filter module as the plug-in loads it.
#pragma once

#include <string>

#include "host/module_loader.h"

// The module, loaded on first use and kept for the life of the plug-in's
// process; null with the reason in *error when it cannot be loaded.
const FilterModule* PluginModule(std::string* error);

// A result code of the module in words.
const char* ResultText(int32_t result);

// A page that cannot be read: the file is truncated or damaged there.
bool IsDamage(int32_t result);
