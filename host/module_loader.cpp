#include "host/module_loader.h"

#include <sys/stat.h>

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
    if (*entry == nullptr) *error = std::string("entry point missing: ") + name;
    return *entry != nullptr;
}

}  // namespace

bool FilterModule::load(const std::string& path) {
    unload();
    handle_ = OpenLibrary(path, &error_);
    if (handle_ == nullptr) return false;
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
    if (!kSystemCallsDllMain) dllMain(handle_, kProcessAttach, nullptr);
    return true;
}

void FilterModule::unload() {
    if (handle_ == nullptr) return;
    constexpr uint32_t kProcessDetach = 0;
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

namespace {

// The load in progress on this thread: the line callback's own arguments are
// too narrow to lead to it.
struct RowCheck {
    LineCallback forward;
    const struct stat* identified;  // null when the file was not identified
    const std::string* path;
    int32_t nextRow;
    bool changed;
};
thread_local RowCheck* rowCheck = nullptr;

bool SameFileState(const struct stat& a, const struct stat& b) {
    bool same = a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
                a.st_mtime == b.st_mtime && a.st_ctime == b.st_ctime;
#if !defined(_WIN32)
    same = same && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
#endif
    return same;
}

// The module has the file open by the first row: when the name still leads
// to the file as it was identified (a rename or a write changes its status),
// the module reads that file and no other.
int32_t CheckedRow(uint32_t context, BitmapDescriptor* bitmap, const uint8_t* row,
                   uint32_t lineFlags, int32_t rowNumber, int32_t rowCount, uint32_t userData) {
    RowCheck& check = *rowCheck;
    if (rowNumber == 0 && check.identified != nullptr) {
        struct stat now {};
        if (stat(check.path->c_str(), &now) != 0 || !SameFileState(*check.identified, now)) {
            check.changed = true;
            return RESULT_READ_FAILED;
        }
    }
    const bool last = (lineFlags & LINE_FLAG_LAST_ROW) != 0;
    if (rowNumber != check.nextRow || rowNumber >= bitmap->height ||
        last != (rowNumber == bitmap->height - 1)) {
        return RESULT_BAD_FORMAT;
    }
    ++check.nextRow;
    return check.forward(context, bitmap, row, lineFlags, rowNumber, rowCount, userData);
}

}  // namespace

HostFile::HostFile(const FilterModule& module, std::string path)
    : module_(module), path_(std::move(path)) {}

HostFile::~HostFile() {
    releaseCache();
}

int32_t HostFile::identify(FileInfoRecord* info, FileOptions* options) {
    identifiedKnown_ = stat(path_.c_str(), &identified_) == 0;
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
    RowCheck check{lineCallback, identifiedKnown_ ? &identified_ : nullptr, &path_, 0, false};
    RowCheck* outer = rowCheck;
    rowCheck = &check;
    int32_t result = load(bitmap, options, CheckedRow, callbackContext, userData);
    rowCheck = outer;
    // A page of fewer rows than the bitmap's leaves the rest of it unwritten.
    if (result == RESULT_SUCCESS && bitmap != nullptr && check.nextRow != bitmap->height) {
        result = RESULT_BAD_FORMAT;
    }
    if (check.changed) releaseCache();
    return result;
}

void HostFile::releaseCache() {
    if (record_.filterData == nullptr) return;
    module_.freeData(record_.filterData, 0);
    record_.filterData = nullptr;
}
