/*
 * Turns any result code but RESULT_SUCCESS into an exception that carries path and action.
 */
#include "host/python/src/result_error.h"

#include "kernel/kernel_types.h"

namespace flicpy {

void Check(int32_t result, const std::string& path, const std::string& action) {
    if (result != RESULT_SUCCESS) throw ResultError{result, path, action};
}

}  // namespace flicpy
