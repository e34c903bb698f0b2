// The host's side of the filter interface: loads the module (dlopen, or
// LoadLibraryW on Windows), resolves its entry points and keeps a
// HostFileRecord per open file.
#pragma once

#include <cstdint>
#include <string>

#include "flic/records.h"
#include "host/checked_rows.h"

// Path of the module built with this host.
const char* DefaultModulePath();

class FilterModule {
  public:
    FilterModule() = default;
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    // Loads the module and resolves all seven entry points; false with a
    // message in error() otherwise.
    bool load(const std::string& path = DefaultModulePath());
    bool isLoaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    FltInfoEntry info = nullptr;
    FltLoadEntry loadPage = nullptr;
    FltSaveEntry save = nullptr;
    FltGetStampEntry getStamp = nullptr;
    FltDeletePageEntry deletePage = nullptr;
    FltFreeDataEntry freeData = nullptr;
    DllMainEntry dllMain = nullptr;

  private:
    void unload();

    void* handle_ = nullptr;
    std::string error_;
};

// One file as the host library keeps it open: its name and its HostFileRecord,
// whose decoder cache goes back to the module when the file is closed.
class HostFile {
  public:
    HostFile(const FilterModule& module, std::string path);
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Opens the file, asks the module to identify it (fltInfo) and closes it.
    int32_t identify(FileInfoRecord* info, FileOptions* options);

    // Asks the module for one page (fltLoad), delivered to lineCallback.
    int32_t load(BitmapDescriptor* bitmap, FileOptions* options, LineCallback lineCallback,
                 uint32_t callbackContext, uint32_t userData);

    // The same for a host whose bitmap is made for the page's rows: they reach
    // lineCallback each once, from the top, bitmap->height of them, and
    // anything else ends the load with RESULT_BAD_FORMAT. A file that changed
    // since identify() (its rows may be of another width) is refused with
    // RESULT_READ_FAILED before its first row is handed on.
    int32_t loadAsIdentified(BitmapDescriptor* bitmap, FileOptions* options,
                             LineCallback lineCallback, uint32_t callbackContext,
                             uint32_t userData);

    // Whether the file is no longer the one identify() looked at: a page that
    // loadAsIdentified() refused was refused for that.
    bool changedSinceIdentified() const;

    // Hands the decoder cache back to the module (fltFreeData), as closing does.
    void releaseCache();

    // What the file was when identify() looked at it, for another HostFile of
    // the same file to load as identified.
    const IdentifiedState& identifiedState() const { return identified_; }
    void assumeIdentified(const IdentifiedState& state) { identified_ = state; }

    const std::string& path() const { return path_; }
    HostFileRecord* record() { return &record_; }

  private:
    const FilterModule& module_;
    std::string path_;
    HostFileRecord record_{};
    IdentifiedState identified_;  // the file before identify() opened it
};
