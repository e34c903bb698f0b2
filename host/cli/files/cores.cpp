/*
 * Counts the cores in this process's affinity mask.
 */
#include "host/cli/files/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace cli {

size_t UsableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return size_t(CPU_COUNT(&cores));
    }
    // hardware_concurrency may return 0 when it cannot tell; the result is at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace cli
