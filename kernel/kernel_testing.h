/*
 * Hooks of the imaging kernel for tests: fault injection, resource accounting
 * and a count of the system calls the file layer made.
 *
 * Only the kernel's test build (libflickernel_testing) defines them; the
 * shipped kernel has none of them and spends nothing on them.
 */
#ifndef FLIC_KERNEL_KERNEL_TESTING_H
#define FLIC_KERNEL_KERNEL_TESTING_H

#include <stdint.h>

#include "kernel/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls that a test can make fail. */
typedef enum KernelFaultKind {
    KERNEL_FAULT_MEM_ALLOC = 0,    /* KernelMemAlloc returns null */
    KERNEL_FAULT_BLOCK_ALLOC = 1,  /* KernelBlockAlloc returns null */
    KERNEL_FAULT_BITMAP_ALLOC = 2, /* pixel storage of Allocate, Create, Copy, Resize, Convert */
    KERNEL_FAULT_FILE_OPEN = 3,    /* KernelFileOpen returns -1 */
    KERNEL_FAULT_FILE_READ = 4,    /* KernelFileRead returns 0 */
    KERNEL_FAULT_FILE_WRITE = 5,   /* KernelFileWrite returns 0, KernelFileReserve -1 */
    KERNEL_FAULT_FILE_SEEK = 6,    /* KernelFileSeek returns -1 */
    KERNEL_FAULT_KIND_COUNT = 7
} KernelFaultKind;

/*
 * Makes the n-th call of the kind, counted from now, fail (n >= 1); n = 0
 * disarms. Arming also restarts the call count of that kind.
 */
KERNEL_API void KernelTestFailNth(int32_t kind, int64_t n);
/* Disarms every fault and restarts every call count. */
KERNEL_API void KernelTestResetFaults(void);
/* Calls of the kind since it was last armed or reset. */
KERNEL_API int64_t KernelTestCallCount(int32_t kind);
/* 1 when an armed fault has fired since it was armed. */
KERNEL_API int32_t KernelTestFaultFired(int32_t kind);

typedef struct KernelResourceCounts {
    int32_t openFiles;
    int32_t memoryBlocks; /* KernelMemAlloc blocks not yet freed */
    int32_t cacheBlocks;  /* KernelBlockAlloc blocks not yet freed */
    int32_t bitmapsWithPixels;
} KernelResourceCounts;

KERNEL_API KernelResourceCounts KernelTestResources(void);

/*
 * Largest pixel storage, in bytes, that one bitmap may get; larger requests
 * fail like an allocation that the system refused. 0 restores the default.
 */
KERNEL_API void KernelTestSetBitmapLimit(uint64_t bytes);

/* read, write, lseek, ftruncate and fstat calls the file layer has made so far. */
KERNEL_API int64_t KernelTestSystemCalls(void);

/* Bytes the file layer has read from files and written to them so far, and
   the syncs it has made (of files and of folders). */
KERNEL_API int64_t KernelTestBytesRead(void);
KERNEL_API int64_t KernelTestBytesWritten(void);
KERNEL_API int64_t KernelTestSyncs(void);

/*
 * Steps of changes to files, counted in the whole process: each
 * KernelFileWrite (a cut included), KernelFileSeek, KernelFileReserve and
 * KernelFileSync call, and each write, cut, sync, creation and removal of a
 * file or a journal that the file layer makes. A kill sweep ends a forked
 * child at the n-th step from now, before it is made, as SIGKILL would.
 */
#define KERNEL_TEST_EXIT_STATUS 86
KERNEL_API int64_t KernelTestSteps(void);
KERNEL_API void KernelTestExitAtStep(int64_t n);

/*
 * A power cut. From this call on the file layer records every change it
 * makes (writes and cuts of files, creations, removals and renames of names) and
 * which of them a sync has made durable: a file's sync its own changes, a
 * folder's sync the names in it. At the sync-th sync from now, before it is
 * made, the changes that no sync has made durable are undone but for the
 * first keep of them, as if the power had gone with only those on the disk,
 * and the process ends: with KERNEL_TEST_POWER_CUT_STATUS, or
 * KERNEL_TEST_POWER_CUT_ALL_KEPT when keep was not less than their number.
 */
#define KERNEL_TEST_POWER_CUT_STATUS 87
#define KERNEL_TEST_POWER_CUT_ALL_KEPT 88
KERNEL_API void KernelTestPowerCutAtSync(int64_t sync, int64_t keep);
/*
 * The same power cut on a file system that writes its metadata first: every
 * change of names (creations, removals, renames) and every cut made since
 * the call is on the disk, synced or not, while of the writes that no sync
 * made durable only the first keep are; a lost write that made the file
 * longer takes that length with it. A mutant that cuts or removes undo data
 * before the edited bytes are synced fails here.
 */
KERNEL_API void KernelTestPowerCutNamesFirst(int64_t sync, int64_t keep);
/*
 * The same power cut on a file system that writes its dirty blocks in any
 * order: every change since the call is on the disk but the lost-th write
 * that no sync made durable (counted from 0), whose bytes that no later
 * write covers are as before it. KERNEL_TEST_POWER_CUT_ALL_KEPT when there
 * are not that many.
 */
KERNEL_API void KernelTestPowerCutLosingOne(int64_t sync, int64_t lost);

#ifdef __cplusplus
}
#endif

#endif /* FLIC_KERNEL_KERNEL_TESTING_H */
