// File name helpers.
#pragma once

#include <string>

namespace cli {

// The path without the extension of its last component: "a/b.flc" -> "a/b".
std::string WithoutExtension(const std::string& path);

// Whether the path ends in ".ext", in any case.
bool HasExtension(const std::string& path, const std::string& ext);

}  // namespace cli
