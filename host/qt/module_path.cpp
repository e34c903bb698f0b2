#include "host/qt/module_path.h"

#include <dlfcn.h>

#include <filesystem>

#include "host/module_loader.h"

std::string ModulePathForThisPlugin() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&ModulePathForThisPlugin), &self) != 0 &&
        self.dli_fname != nullptr) {
        std::error_code error;
        std::filesystem::path installed =
            std::filesystem::path(self.dli_fname).parent_path() / FLIC_INSTALLED_MODULE;
        if (std::filesystem::exists(installed, error)) return installed.string();
    }
    return DefaultModulePath();
}
