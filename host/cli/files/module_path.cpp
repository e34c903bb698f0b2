/*
 * Picks the module's path from the environment, the tool's own location or the build default, in
 * that order.
 */
#include "host/cli/files/module_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "host/module_loader.h"

namespace cli {

std::string ModulePath() {
    // An empty FLIC_MODULE counts as unset. A set one is returned without testing that it exists,
    // so a wrong path does not quietly fall back to another module.
    if (const char* chosen = std::getenv("FLIC_MODULE"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    std::error_code error;
#if defined(_WIN32)
    std::wstring name(32768, L'\0');
    // The call returns 0 on failure, which leaves the name empty and is turned into an error
    // below.
    name.resize(GetModuleFileNameW(nullptr, name.data(), DWORD(name.size())));
    std::filesystem::path self(name);
    if (name.empty()) error = std::make_error_code(std::errc::no_such_file_or_directory);
#else
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
    if (!error) {
        std::filesystem::path installed = self.parent_path() / FLIC_INSTALLED_MODULE;
        if (std::filesystem::exists(installed, error)) return installed.string();
    }
    return DefaultModulePath();
}

}  // namespace cli
