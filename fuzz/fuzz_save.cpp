// Fuzz target for saving: a small fixed image is saved onto a fresh copy of
// the input in each save mode.
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunDrive(DriveSave, data, size);
}
