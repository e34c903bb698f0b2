// File name helpers.
#pragma once

#include <string>

namespace cli {

// The path without the extension of its last component: "a/b.flc" -> "a/b".
std::string WithoutExtension(const std::string& path);

// Whether the path ends in ".ext", in any case.
bool HasExtension(const std::string& path, const std::string& ext);

// Makes the folders that the path's last component is to go in, as mkdir -p
// does; fails naming the first one that cannot be made.
void MakeFoldersFor(const std::string& path);

}  // namespace cli
