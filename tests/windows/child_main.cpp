// The child processes of the Windows process tests (processes_test.cpp):
//   flic_windows_child edit N PATH STEP   makes edit N, ending the process
//                                         (TerminateProcess) at STEP, if not 0
//   flic_windows_child hold PATH          opens the file for writing, says
//                                         "held", and keeps it until its
//                                         input ends
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/kernel_testing.h"
#include "windows/edits.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "edit") == 0) {
        const int64_t step = std::atoll(argv[4]);
        if (step > 0) KernelTestExitAtStep(step);
        return windows_test::RunEdit(std::strtoul(argv[2], nullptr, 10), argv[3]) == RESULT_SUCCESS
                   ? 0
                   : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        const int32_t file = KernelFileOpen(argv[2], KERNEL_OPEN_READ_WRITE, 0x80);
        std::printf("%s\n", file > 0 ? "held" : "refused");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        if (file > 0) KernelFileClose(file);
        return file > 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: flic_windows_child edit N PATH STEP | hold PATH\n");
    return 2;
}
