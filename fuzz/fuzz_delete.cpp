// Fuzz target for deleting: each page from 0 to frameCount + 1, and a few
// outside that range, is deleted from a fresh copy of the input.
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunDrive(DriveDelete, data, size);
}
