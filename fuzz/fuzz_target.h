// What the fuzz targets share: the module, loaded once as a host loads it,
// and the handling of the faults that a drive reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/entry_point_drive.h"

// Runs the drive on the input as a file. A fault that no sanitizer sees (a
// leaked file, a wrong answer) must still stop the fuzzer and keep the input,
// so it aborts like a crash.
int RunDrive(Drive drive, const uint8_t* data, size_t size);
