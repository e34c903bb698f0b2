/*
 * A host built against the installed package: links the kernel, loads the
 * installed module and asks it to identify a file.
 *
 * usage: consumer MODULE FILE  -> prints "FLC 160 x 124, 200 frames"
 */
#include <dlfcn.h>
#include <stdio.h>

#include "flic/records.h"
#include "kernel/kernel.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE FILE\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    FltInfoEntry info = (FltInfoEntry)dlsym(module, "fltInfo");
    int32_t handle = KernelFileOpen(argv[2], KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (info == NULL || handle < 0) {
        fprintf(stderr, "no fltInfo, or %s does not open\n", argv[2]);
        return 1;
    }
    FileInfoRecord record = {0};
    FileOptions options = {0, 1};
    InfoRequest request = {handle, &record, NULL, &options};
    int32_t result = info(&request);
    KernelFileClose(handle);
    if (result != RESULT_SUCCESS) {
        fprintf(stderr, "fltInfo answered %d\n", result);
        return 1;
    }
    printf("%s %d x %d, %d frames\n", record.formatCode == FORMAT_FLC ? "FLC" : "FLI", record.width,
           record.height, record.pageCount);
    dlclose(module);
    return 0;
}
