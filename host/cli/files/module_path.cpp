#include "host/cli/files/module_path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/module_loader.h"

namespace cli {

std::string ModulePath() {
    if (const char* chosen = std::getenv("FLIC_MODULE"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path installed = self.parent_path() / FLIC_INSTALLED_MODULE;
        if (std::filesystem::exists(installed, error)) return installed.string();
    }
    return DefaultModulePath();
}

}  // namespace cli
