/*
 * Thin wrappers over the dl* calls: the handle from OpenLibrary is what the lookup and the close
 * take, and a failed load leaves its reason in error.
 */
#include <dlfcn.h>

#include "host/shared_library.h"

void* OpenLibrary(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load " + path;
    }
    return library;
}

void* FindLibrarySymbol(void* library, const char* name) {
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    dlclose(library);
}

std::string LibraryPathOf(const void* address) {
    Dl_info library{};
    // dladdr returns 0 when it fails, not when it succeeds.
    if (dladdr(address, &library) == 0 || library.dli_fname == nullptr) return {};
    return library.dli_fname;
}
