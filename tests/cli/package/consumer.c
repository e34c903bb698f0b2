/*
 * A host built against the installed package: links the kernel and the
 * animation writer, writes a small animation, loads the installed module and
 * asks it to identify a file and the animation written.
 *
 * usage: consumer MODULE FILE OUT.flc
 *   -> prints "FLC 160 x 124, 200 frames" and "FLC 3 x 2, 2 frames"
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "flic/animation_writer.h"
#include "flic/records.h"
#include "kernel/kernel.h"

/* Once the writer is open, each path ends it exactly once: Discard after a failed page, Finish
   otherwise. If opening fails there is no writer to end. */
static int32_t WriteTwoPages(const char* path) {
    AnimationOptions options = {3, 2, 40, 0};
    AnimationWriter* writer = NULL;
    int32_t result = AnimationWriterOpen(path, &options, &writer);
    if (result != RESULT_SUCCESS) return result;
    uint8_t palette[256][3];
    memset(palette, 0, sizeof palette);
    palette[1][0] = 255;
    const uint8_t pages[2][6] = {{0, 1, 0, 1, 0, 1}, {1, 1, 1, 0, 0, 0}};
    /* The loop stops at the first failing page, so result still holds that error for the check
       below. */
    for (int page = 0; page < 2 && result == RESULT_SUCCESS; ++page) {
        /* The cast is needed because C, before C23, does not convert a pointer to an array into a
           pointer to a const array implicitly. */
        result = AnimationWriterAddPage(writer, pages[page], 3, (const uint8_t(*)[3])palette, 0);
    }
    if (result != RESULT_SUCCESS) {
        AnimationWriterDiscard(writer);
        return result;
    }
    return AnimationWriterFinish(writer);
}

/* Returns 0 on success and 1 on failure, so main can use it as an exit status. */
static int Describe(FltInfoEntry info, const char* path) {
    int32_t handle = KernelFileOpen(path, KERNEL_OPEN_READ, KERNEL_PERMISSION_READ);
    if (handle < 0) {
        fprintf(stderr, "%s does not open\n", path);
        return 1;
    }
    FileInfoRecord record = {0};
    FileOptions options = {0, 1};
    InfoRequest request = {handle, &record, NULL, &options};
    int32_t result = info(&request);
    /* Closed before the result is looked at, so the handle is released whether or not fltInfo
       succeeded. */
    KernelFileClose(handle);
    if (result != RESULT_SUCCESS) {
        fprintf(stderr, "fltInfo answered %d for %s\n", result, path);
        return 1;
    }
    /* Any format code other than FORMAT_FLC is printed as FLI. */
    printf("%s %d x %d, %d frames\n", record.formatCode == FORMAT_FLC ? "FLC" : "FLI", record.width,
           record.height, record.pageCount);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s MODULE FILE OUT.flc\n", argv[0]);
        return 2;
    }
    /* The animation must be written first, since the second Describe call reads it back. */
    int32_t written = WriteTwoPages(argv[3]);
    if (written != RESULT_SUCCESS) {
        fprintf(stderr, "the writer answered %d\n", written);
        return 1;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    FltInfoEntry info = (FltInfoEntry)dlsym(module, "fltInfo");
    if (info == NULL) {
        fprintf(stderr, "no fltInfo\n");
        return 1;
    }
    /* The || stops at the first failure, so the written animation is described only if the given
       file was. The module stays loaded until both calls are done, because info points into it. */
    int failed = Describe(info, argv[2]) || Describe(info, argv[3]);
    dlclose(module);
    return failed;
}
