/*
 * Splits paths at '/' as plain text; only making folders touches the disk, and that stops at the
 * first failure.
 */
#include "host/cli/files/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "host/cli/files/errors.h"

namespace cli {

void MakeFoldersFor(const std::string& path) {
    // Starting at 1 skips a leading slash, and the last component is never made: "a/b/c.flc" makes
    // "a", then "a/b".
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) Fail(folder, "not a folder");
            continue;
        }
#if defined(_WIN32)
        const int made = mkdir(folder.c_str());
#else
        const int made = mkdir(folder.c_str(), 0777);
#endif
        // Another process may make the folder after the stat, so EEXIST is no failure.
        if (made != 0 && errno != EEXIST) {
            Fail(folder, "cannot make the folder: " + SystemErrorText(errno));
        }
    }
}

std::string WithoutExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    bool inLastComponent = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    // A dot that opens the name starts no extension: "a/.flc" comes back whole.
    bool hidden = inLastComponent && (dot == 0 || dot == slash + 1);
    return inLastComponent && !hidden ? path.substr(0, dot) : path;
}

bool HasExtension(const std::string& path, const std::string& ext) {
    std::string suffix = "." + ext;
    // Without this the iterator below would start before the path.
    if (path.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace cli
