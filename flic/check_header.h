// Validation of a FLIC file header against the format's limits.
#pragma once

#include <cstdint>

#include "flic/flic_format.h"

// RESULT_SUCCESS or RESULT_BAD_FORMAT.
int32_t CheckHeader(const FlicHeader& header);
