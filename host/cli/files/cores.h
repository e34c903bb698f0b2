// How many threads the tool's work may usefully take.
#pragma once

#include <cstddef>

namespace cli {

// The cores this process may run on (its CPU affinity), not the machine's.
size_t UsableCores();

}  // namespace cli
