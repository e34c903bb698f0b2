// The edits that the Windows process tests make, in the test and in the
// child processes they start (child_main.cpp): each through the module's
// entry points, on a small animation of five pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/flic_builder.h"

namespace windows_test {

// Writes the five-page animation to path; its bytes.
Bytes WriteAnimation(const std::string& path);

// Edit i of EditNames() on the file; the module's result.
int32_t RunEdit(size_t edit, const std::string& path);
const std::vector<std::string>& EditNames();

}  // namespace windows_test
