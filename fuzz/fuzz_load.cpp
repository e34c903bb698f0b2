// Fuzz target for reading: the input, as a file, is identified, loaded page
// by page in ascending order and a few pages out of order, and released.
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunDrive(DriveReading, data, size);
}
