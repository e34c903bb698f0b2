#include "fuzz/fuzz_target.h"

#include <sched.h>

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

// The module codes large frames on a thread for each core it may use. Every
// comparison here also updates counters that all threads share, which makes
// threads cost far more than they save: the target keeps to the core it
// started on.
void KeepToOneCore() {
    const int core = sched_getcpu();
    if (core < 0) return;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    CPU_SET(core, &cores);
    sched_setaffinity(0, sizeof cores, &cores);
}

}  // namespace

// The module is loaded before the first input, so that libFuzzer counts its
// coverage from the start. FLIC_FUZZ_DEFAULT_LIMIT=1 fuzzes under the
// kernel's own limits instead of the small bitmap limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KeepToOneCore();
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
