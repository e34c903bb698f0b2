// Validation of a FLIC file header against the format's limits.
#pragma once

#include <cstdint>

#include "flic/records.h"
#include "flic/flic_format.h"

enum CheckHeaderMode : int32_t {
    CHECK_HEADER_FILL_INFO = 1,  // fill the FileInfoRecord of the request
    CHECK_HEADER_ONLY = 2,
};

// RESULT_SUCCESS or RESULT_BAD_FORMAT; fills the request's FileInfoRecord
// when mode is CHECK_HEADER_FILL_INFO and a request is given.
int32_t CheckHeader(const FlicHeader& header, InfoRequest* request, int32_t mode);
