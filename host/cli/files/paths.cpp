#include "host/cli/files/paths.h"

#include <algorithm>
#include <cctype>

namespace cli {

std::string WithoutExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    bool inLastComponent = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    bool hidden = inLastComponent && (dot == 0 || dot == slash + 1);
    return inLastComponent && !hidden ? path.substr(0, dot) : path;
}

bool HasExtension(const std::string& path, const std::string& ext) {
    std::string suffix = "." + ext;
    if (path.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace cli
