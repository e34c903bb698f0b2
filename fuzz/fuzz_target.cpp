#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const FilterModule& FuzzedModule() {
    static FilterModule* module = [] {
        auto* loaded = new FilterModule;
        if (!loaded->load()) {
            std::fprintf(stderr, "cannot load the module: %s\n", loaded->error().c_str());
            std::abort();
        }
        return loaded;
    }();
    return *module;
}

}  // namespace

// The module is loaded before the first input, so that libFuzzer counts its
// coverage from the start. FLIC_FUZZ_DEFAULT_LIMIT=1 fuzzes under the
// kernel's own limits instead of the small bitmap limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzedModule();
    const char* defaultLimit = std::getenv("FLIC_FUZZ_DEFAULT_LIMIT");
    LimitDriveBitmaps(defaultLimit == nullptr || std::string(defaultLimit) != "1");
    return 0;
}

int RunDrive(Drive drive, const uint8_t* data, size_t size) {
    DriveFaults faults = drive(FuzzedModule(), Bytes(data, data + size));
    for (const std::string& fault : faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
    if (!faults.empty()) std::abort();
    return 0;
}
