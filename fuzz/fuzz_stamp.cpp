// Fuzz target for the postage stamp: fltGetStamp of the input, as a file.
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunDrive(DriveStamp, data, size);
}
