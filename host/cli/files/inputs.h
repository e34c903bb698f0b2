// Input files as the commands name them. "-" is standard input: the module
// opens files by name, so it is copied once to a temporary file, which
// messages call "standard input".
#pragma once

#include <string>
#include <vector>

#include "host/cli/files/output_target.h"

namespace cli {

// The path to open for an input name; every "-" stands for the same copy.
std::string InputPath(const std::string& name);

// The name of the file at path as the user gave it.
std::string InputName(const std::string& path);

// The name messages give the file at path, unprintable characters escaped.
std::string DisplayName(const std::string& path);

// The files the names lead to, with the file behind standard input, so that
// no output is written over one of them.
std::vector<FileIdentity> InputIdentities(const std::vector<std::string>& names);

}  // namespace cli
