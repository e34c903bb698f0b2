/*
 * Finds the filter module and loads it on first use. Module() asks ModulePath() for the place
 * once, keeps the loader and path in statics, and hands the same loader to later callers. A load
 * that fails without throwing is not tried again: later calls throw the same kind of error.
 */
#include "host/python/src/module_access.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "host/python/src/result_error.h"
#include "kernel/kernel_types.h"

namespace flicpy {

std::string ModulePath() {
    // An empty FLIC_MODULE counts as unset.
    if (const char* chosen = std::getenv("FLIC_MODULE"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    // The extension in the build tree loads the module built beside it; an
    // installed one, the module installed with it.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &self) == 0 || self.dli_fname == nullptr) {
        return DefaultModulePath();
    }
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(self.dli_fname).parent_path();
    // With the error argument, a build folder that does not exist gives false instead of an
    // exception, and the installed module is chosen.
    if (std::filesystem::equivalent(folder, FLIC_PYTHON_BUILD_FOLDER, error)) {
        return DefaultModulePath();
    }
    return (folder / FLIC_PYTHON_INSTALLED_MODULE).string();
}

const FilterModule& Module() {
    static FilterModule module;
    static std::once_flag loaded;
    static std::string path;
    std::call_once(loaded, [] {
        path = ModulePath();
        module.load(path);
    });
    if (!module.isLoaded())
        throw ResultError{RESULT_OPEN_FAILED, path, "load the module: " + module.error()};
    return module;
}

}  // namespace flicpy
