#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>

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
// coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzedModule();
    return 0;
}

int RunDrive(Drive drive, const uint8_t* data, size_t size) {
    DriveFaults faults = drive(FuzzedModule(), Bytes(data, data + size));
    for (const std::string& fault : faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
    if (!faults.empty()) std::abort();
    return 0;
}
