// A result code of the module, the kernel or the writer on its way to Python,
// where flic.errors makes the matching FlicError of it.
#pragma once

#include <cstdint>
#include <string>

namespace flicpy {

struct ResultError {
    int32_t code;
    std::string path;
    std::string action;  // what was being done: "open", "read page 3", "append", ...
};

// Throws a ResultError unless result is RESULT_SUCCESS.
void Check(int32_t result, const std::string& path, const std::string& action);

}  // namespace flicpy
