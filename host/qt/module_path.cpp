/*
 * An address inside this plugin tells the loader where to look.
 */
#include "host/qt/module_path.h"

#include "host/module_loader.h"

std::string ModulePathForThisPlugin() {
    return ModulePathBeside(reinterpret_cast<const void*>(&ModulePathForThisPlugin),
                            FLIC_INSTALLED_MODULE);
}
