/*
 * Loads the filter module, resolves its entry points and drives them for one file at a time.
 * FilterModule owns the library handle and the function pointers into it; HostFile borrows the
 * module and keeps the record that carries the decoder cache from call to call. A HostFile must be
 * destroyed before its module, because its destructor may still call freeData. Identification
 * comes before loadAsIdentified(), which compares the file with the state noted then.
 */
#include "host/module_loader.h"

#include <utility>

#include "host/shared_library.h"
#include "kernel/kernel.h"

const char* DefaultModulePath() {
    return FLIC_DEFAULT_MODULE_PATH;
}

FilterModule::~FilterModule() {
    unload();
}

namespace {

template <typename Entry>
bool Resolve(void* handle, const char* name, Entry* entry, std::string* error) {
    *entry = reinterpret_cast<Entry>(FindLibrarySymbol(handle, name));
    // Only a failure writes the message, so after a chain of calls it names the first symbol that
    // was not found.
    if (*entry == nullptr) *error = std::string("entry point missing: ") + name;
    return *entry != nullptr;
}

}  // namespace

// Loading again first detaches and closes the previous module, so pointers copied from it earlier
// become invalid.
bool FilterModule::load(const std::string& path) {
    unload();
    handle_ = OpenLibrary(path, &error_);
    if (handle_ == nullptr) return false;
    // The chain stops at the first missing symbol. DllMain comes last, so it is non-null only when
    // everything else resolved too.
    bool resolved = Resolve(handle_, "fltInfo", &info, &error_) &&
                    Resolve(handle_, "fltLoad", &loadPage, &error_) &&
                    Resolve(handle_, "fltSave", &save, &error_) &&
                    Resolve(handle_, "fltGetStamp", &getStamp, &error_) &&
                    Resolve(handle_, "fltDeletePage", &deletePage, &error_) &&
                    Resolve(handle_, "fltFreeData", &freeData, &error_) &&
                    Resolve(handle_, "DllMain", &dllMain, &error_);
    if (!resolved) {
        unload();
        return false;
    }
    constexpr uint32_t kProcessAttach = 1;
    // Where the system does not call DllMain by itself, the host sends the attach call, and
    // unload() sends the matching detach.
    if (!kSystemCallsDllMain) dllMain(handle_, kProcessAttach, nullptr);
    return true;
}

void FilterModule::unload() {
    if (handle_ == nullptr) return;
    constexpr uint32_t kProcessDetach = 0;
    // A null dllMain means load() gave up before attaching, so no detach is due.
    if (dllMain != nullptr && !kSystemCallsDllMain) dllMain(handle_, kProcessDetach, nullptr);
    CloseLibrary(handle_);
    handle_ = nullptr;
    info = nullptr;
    loadPage = nullptr;
    save = nullptr;
    getStamp = nullptr;
    deletePage = nullptr;
    freeData = nullptr;
    dllMain = nullptr;
}

HostFile::HostFile(const FilterModule& module, std::string path)
    : module_(module), path_(std::move(path)) {}

HostFile::~HostFile() {
    releaseCache();
}

int32_t HostFile::identify(FileInfoRecord* info, FileOptions* options) {
    // Noted before the file is opened, so a change made while the module is reading it still
    // counts as a change later.
    identified_ = StateBeforeIdentifying(path_.c_str());
    int32_t handle = KernelFileOpen(path_.c_str(), KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    InfoRequest request{handle, info, &record_, options};
    int32_t result = module_.info(&request);
    KernelFileClose(handle);
    return result;
}

int32_t HostFile::load(BitmapDescriptor* bitmap, FileOptions* options, LineCallback lineCallback,
                       uint32_t callbackContext, uint32_t userData) {
    LoadRequest request{path_.c_str(),   bitmap,   lineCallback, userData,
                        callbackContext, &record_, options};
    return module_.loadPage(&request);
}

int32_t HostFile::loadAsIdentified(BitmapDescriptor* bitmap, FileOptions* options,
                                   LineCallback lineCallback, uint32_t callbackContext,
                                   uint32_t userData) {
    LoadRequest request{path_.c_str(),   bitmap,   lineCallback, userData,
                        callbackContext, &record_, options};
    bool changed = false;
    int32_t result = LoadCheckedRows(module_.loadPage, &request, &identified_, &changed);
    // The cache was built from the file as it was before the change, so it must not serve another
    // load.
    if (changed) releaseCache();
    return result;
}

bool HostFile::changedSinceIdentified() const {
    return ChangedSinceIdentified(path_.c_str(), identified_);
}

void HostFile::releaseCache() {
    // Clearing the pointer after the call makes a repeated release, such as the one in the
    // destructor, do nothing.
    if (record_.filterData == nullptr) return;
    module_.freeData(record_.filterData, 0);
    record_.filterData = nullptr;
}
