/*
 * Finds and loads the filter module once per process and puts its result codes into words.
 * PluginModule works out the path on its first call and hands later callers the same object.
 * IsDamage separates the codes that point at the file's contents from the rest.
 */
#include "host/gimp/module_access.h"

#include <filesystem>

#include "kernel/kernel.h"

namespace {

// The installed plug-in loads the module installed with it; a plug-in
// anywhere else (the build tree's, or one copied into a GIMP profile) the
// module it was built with.
std::string ModulePathForThisPlugin() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // The / operator drops its left side when the right is absolute, so the macro works as a
        // full path or as one relative to the plug-in's folder.
        std::filesystem::path installed = self.parent_path() / FLIC_INSTALLED_MODULE;
        if (std::filesystem::exists(installed, error)) return installed.string();
    }
    return DefaultModulePath();
}

}  // namespace

const FilterModule* PluginModule(std::string* error) {
    static FilterModule module;
    static bool tried = false;
    if (!tried) {
        // Set before the load, so a failed load is not tried again; later calls return null and
        // report module.error() once more.
        tried = true;
        module.load(ModulePathForThisPlugin());
    }
    if (module.isLoaded()) return &module;
    *error = module.error();
    return nullptr;
}

const char* ResultText(int32_t result) {
    switch (result) {
        case RESULT_NO_MEMORY:
            return "not enough memory";
        case RESULT_SEEK_FAILED:
        case RESULT_READ_FAILED:
            return "the file ends too soon";
        case RESULT_WRITE_FAILED:
            return "the file cannot be written (is the disk full?)";
        case RESULT_NO_FILE_NAME:
            return "no file name";
        case RESULT_BAD_FORMAT:
            return "not a FLIC file, or a damaged one";
        case RESULT_OPEN_FAILED:
            return "the file cannot be opened";
        case RESULT_OPEN_RW_FAILED:
            return "the file cannot be opened for writing";
        case RESULT_BAD_DEPTH:
            return "not a picture of 8 bits per pixel";
        case RESULT_NO_STAMP:
            return "the file has no postage stamp";
        default:
            return "unexpected failure";
    }
}

bool IsDamage(int32_t result) {
    return result == RESULT_READ_FAILED || result == RESULT_BAD_FORMAT ||
           result == RESULT_SEEK_FAILED;
}
