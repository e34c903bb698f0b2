/*
 * Another program that edits a FLIC file in place through the module, for the
 * tool's safety tests: deletes page 1, COUNT times, through fltDeletePage,
 * PAUSE milliseconds apart. An edit refused because someone else holds the
 * file's lock is tried again (after a millisecond, at most 60000 times),
 * unless --once is given, which makes a refusal end the program with status 3.
 *
 * usage: module_editor MODULE FILE COUNT PAUSE [--once]
 *        prints "deleted D refused R"
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "flic/records.h"

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6 || (argc == 6 && strcmp(argv[5], "--once") != 0)) {
        fprintf(stderr, "usage: %s MODULE FILE COUNT PAUSE [--once]\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    FltDeletePageEntry deletePage =
        module != NULL ? (FltDeletePageEntry)dlsym(module, "fltDeletePage") : NULL;
    if (deletePage == NULL) {
        fprintf(stderr, "%s: no fltDeletePage\n", argv[1]);
        return 1;
    }
    int count = atoi(argv[3]);
    long pauseMs = atol(argv[4]);
    int once = argc == 6;
    int deleted = 0, refused = 0;
    const struct timespec retry = {0, 1000000};
    const struct timespec pause = {pauseMs / 1000, pauseMs % 1000 * 1000000};
    while (deleted < count) {
        DeleteRequest request = {argv[2], 1};
        int32_t result = deletePage(&request);
        if (result == RESULT_SUCCESS) {
            ++deleted;
            nanosleep(&pause, NULL);
        } else if (result == RESULT_OPEN_RW_FAILED && !once && refused < 60000) {
            ++refused;
            nanosleep(&retry, NULL);
        } else {
            printf("deleted %d refused %d\n", deleted, refused + 1);
            fprintf(stderr, "fltDeletePage: result %d\n", (int)result);
            return result == RESULT_OPEN_RW_FAILED ? 3 : 1;
        }
    }
    printf("deleted %d refused %d\n", deleted, refused);
    return 0;
}
