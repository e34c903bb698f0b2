/*
 * The imaging kernel: files, memory blocks and bitmaps.
 *
 * A shared library of its own, linked by both the filter module and the host,
 * so that what one side allocates the other can release.
 */
#ifndef FLIC_KERNEL_KERNEL_H
#define FLIC_KERNEL_KERNEL_H

#include <stdint.h>

#include "kernel/kernel_types.h"

#if defined(FLIC_KERNEL_BUILD)
#define KERNEL_API __attribute__((visibility("default")))
#else
#define KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* File open modes and the permissions that go with them. */
enum {
    KERNEL_OPEN_READ = 0,
    KERNEL_OPEN_READ_WRITE = 2,
    KERNEL_OPEN_CREATE = 0x102,
    KERNEL_PERMISSION_READ = 0x100,
    KERNEL_PERMISSION_WRITE = 0x80
};

/* Seek origins. */
enum { KERNEL_SEEK_SET = 0, KERNEL_SEEK_CUR = 1, KERNEL_SEEK_END = 2 };

/*
 * Files. Handles are small positive numbers; -1 means no file. Only regular
 * files open: a FIFO, a device or a directory is refused at once, unread.
 * A read-write or create handle holds the file's exclusive advisory lock
 * (flock) until it is closed; while another handle, of this process or any
 * other, holds it, such an open is refused at once and the file left as it
 * was. Read-only handles take no lock, and the lock alone does not stop them.
 *
 * Every open, in any mode, first looks for the journal of an interrupted
 * edit beside the file (see KernelJournalBegin) and rolls that edit back
 * under the lock before anything reads the file. When the journal's editor
 * is still at work (it holds the lock), a read-only open waits for it up to
 * KERNEL_BUSY_WAIT_MS, a read-write one not at all; then the open is refused
 * with KERNEL_FILE_BUSY. KernelFileOpenStatus tells what the calling
 * thread's last open found.
 */
KERNEL_API int32_t KernelFileOpen(const char* path, int32_t mode, int32_t permission);

enum {
    KERNEL_FILE_OPENED = 1,        /* opened; no interrupted edit beside it */
    KERNEL_FILE_RECOVERED = 2,     /* opened after an interrupted edit was rolled back */
    KERNEL_FILE_NOT_OPENED = -1,   /* refused: no such file, not a regular file, no access */
    KERNEL_FILE_BUSY = -2,         /* refused: another handle holds the lock (an edit) */
    KERNEL_FILE_UNRECOVERABLE = -3 /* refused: an interrupted edit could not be rolled back
                                      (no write access to the file or its folder) */
};
#define KERNEL_BUSY_WAIT_MS 5000
KERNEL_API int32_t KernelFileOpenStatus(void);
/* Interrupted edits that opens in this process have rolled back so far: a
   host compares it before and after a call to tell the user. */
KERNEL_API int64_t KernelFileRecoveredEdits(void);

/* 1 while nothing has changed the file since this handle opened it, as its
   length and change time tell, and no edit's journal lies beside it; else
   0. Read-only handles take no lock, so an edit may start while one reads:
   a reader that has read several parts of a file asks before it uses them,
   and on 0 opens the file again (which waits for the edit) and reads anew.
   Read-write handles hold the lock: 1. */
KERNEL_API int32_t KernelFileUnchanged(int32_t handle);

/* What a read-only open found of its file: which file it is, its length and
   its change times (ns). A reader that keeps what it read of a file from one
   open to the next trusts it only while a new open finds the same facts (and
   KernelFileUnchanged said 1 after the reading). Costs no system call.
   1, or -1 for a read-write handle or no handle. */
typedef struct KernelFileFacts {
    uint64_t device;
    uint64_t inode;
    int64_t length;
    int64_t changeTime;
    int64_t modificationTime;
} KernelFileFacts;

KERNEL_API int32_t KernelFileFactsOf(int32_t handle, KernelFileFacts* facts);

/* Lets read-write opens of the same file by the calling thread go ahead
   under this read-write handle's lock, until it is closed: for a host that
   holds a file locked against other editors while the module edits it in
   its own calls. Opens by other threads and processes are still refused.
   1, or -1 for a read-only handle or no handle. */
KERNEL_API int32_t KernelFileLendLock(int32_t handle);

/* Flushes and closes; returns 1, or -1 when buffered bytes could not be
   written. A journal not committed is rolled back first (-1). */
KERNEL_API int32_t KernelFileClose(int32_t handle);
/* Makes what was written through a read-write handle durable: its bytes and
   length, and the file's name when this handle created it. 1 or -1. Not for
   a handle with a journal (KernelJournalCommit syncs those). */
KERNEL_API int32_t KernelFileSync(int32_t handle);
/* 1 when this handle's open (KERNEL_OPEN_CREATE) created the file, else 0. */
KERNEL_API int32_t KernelFileCreated(int32_t handle);
/* Closes a handle and, when its open created the file and the name still
   leads to it, removes the file (durably): for a failed save of a new file.
   1 when it removed the file, else -1 (the handle is closed either way). */
KERNEL_API int32_t KernelFileDiscard(int32_t handle);

/*
 * Journal of an in-place edit: crash safety for a handle opened read-write
 * (it holds the lock). KernelJournalBegin starts one; KernelJournalKeep
 * copies bytes the edit will overwrite or cut into it; the edit then writes;
 * KernelJournalCommit makes the edit durable and ends the journal. Whatever
 * happens in between (a failure, a kill, a power cut), the next open of the
 * file by the same name rolls it back to the bytes it had at Begin.
 *
 * The journal is ".NAME.flic-journal" in the file's folder (which must be
 * writable). Before the first change the handle makes after a Keep, the
 * journal is synced (with its folder, the first time). Writes, cuts and
 * reservations that would change bytes of the file's length at Begin that no
 * Keep covered are refused (a write returns 0, a reservation -1), so an edit
 * cannot change what it cannot undo; bytes past that length need no Keep.
 * A handle closed without Commit rolls the edit back. Each returns 1 or -1.
 */
KERNEL_API int32_t KernelJournalBegin(int32_t handle);
/* Keeps bytes [offset, offset + length) as they are now; length -1 keeps
   them to the end of the file. Ranges beyond the file's length at Begin
   are clipped. May be called again after writes. */
KERNEL_API int32_t KernelJournalKeep(int32_t handle, int32_t offset, int32_t length);
/* Syncs the file, removes the journal and syncs the folder: the edit is
   durable when it returns 1. On -1 the journal is still there (and rolled
   back at close or at the next open). */
KERNEL_API int32_t KernelJournalCommit(int32_t handle);
/* Rolls the edit back now: the file gets its bytes and length of Begin again
   (durably) and the journal is removed. */
KERNEL_API int32_t KernelJournalRollBack(int32_t handle);
KERNEL_API int32_t KernelFileRead(int32_t handle, void* buffer, int32_t count);
/* A count of 0 cuts the file at the current position. */
KERNEL_API int32_t KernelFileWrite(int32_t handle, const void* buffer, int32_t count);
KERNEL_API int32_t KernelFileSeek(int32_t handle, int32_t offset, int32_t origin);
/* Makes the file at least length bytes long, zeros after its old end, every
   byte written to the file before it returns: 1, or -1 with the file's length
   as it was (a full disk, for one). */
KERNEL_API int32_t KernelFileReserve(int32_t handle, int32_t length);

/* Memory. */
KERNEL_API void* KernelMemAlloc(uint32_t size);
KERNEL_API void KernelMemFree(void* block);
KERNEL_API void* KernelBlockAlloc(uint32_t size);
KERNEL_API void KernelBlockFree(void* block);
/*
 * Copies count bytes that another thread reads next, past this processor's
 * cache where it can: plain stores would first fetch every cache line from
 * the core that last read it. KernelMemStreamed makes the bytes streamed so
 * far visible to other threads; call it before handing them over.
 */
KERNEL_API void KernelMemStream(void* to, const void* from, uint32_t count);
KERNEL_API void KernelMemStreamed(void);

/*
 * The largest picture, in pixels, that a bitmap may have: 178956970 unless
 * set otherwise; 0 restores that. Bitmap operations that would give a bitmap
 * a larger picture (init, allocate, create, copy, resize, convert) refuse with
 * RESULT_NO_MEMORY before they allocate anything.
 */
KERNEL_API void KernelSetPixelLimit(uint64_t pixels);
KERNEL_API uint64_t KernelPixelLimit(void);

/* Bitmaps. Operations that can fail return 1 on success. */
KERNEL_API int32_t KernelBitmapInit(BitmapDescriptor* bitmap, int32_t structSize, int32_t width,
                                    int32_t height, int32_t bitsPerPixel);
KERNEL_API int32_t KernelBitmapAllocate(BitmapDescriptor* bitmap, int32_t kind);
KERNEL_API int32_t KernelBitmapCreate(BitmapDescriptor* bitmap, int32_t structSize, int32_t kind,
                                      int32_t width, int32_t height, int32_t bitsPerPixel,
                                      int32_t colorOrder, const uint8_t* palette, int32_t rowOrder,
                                      int32_t reserved1, int32_t reserved2);
KERNEL_API void KernelBitmapAccess(BitmapDescriptor* bitmap);
KERNEL_API void KernelBitmapRelease(BitmapDescriptor* bitmap);
KERNEL_API void KernelBitmapFree(BitmapDescriptor* bitmap);
/* Row copies return the bytes copied; a refused row copies 0. */
KERNEL_API int32_t KernelBitmapGetRow(const BitmapDescriptor* bitmap, void* buffer, int32_t row,
                                      int32_t bytes);
KERNEL_API int32_t KernelBitmapPutRow(BitmapDescriptor* bitmap, const void* buffer, int32_t row,
                                      int32_t bytes);
/* Entries are 4 bytes: blue, green, red, 0. */
KERNEL_API int32_t KernelBitmapSetPalette(BitmapDescriptor* bitmap, const uint8_t* entries,
                                          int32_t count);
KERNEL_API void KernelBitmapCopyPalette(BitmapDescriptor* destination,
                                        const BitmapDescriptor* source);
/* Returns 1, or a failure code when the copy could not get pixels of its own. */
KERNEL_API int32_t KernelBitmapCopy(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                    int32_t structSize);
KERNEL_API int32_t KernelBitmapResize(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                                      int32_t mode);
/* Converts a 24- or 32-bit picture to 8 bits against count palette entries (nearest colour). */
KERNEL_API int32_t KernelBitmapConvertColors(BitmapDescriptor* destination,
                                             const BitmapDescriptor* source, int32_t structSize,
                                             int32_t bitsPerPixel, uint32_t flags,
                                             const uint8_t* palette, int32_t firstEntry,
                                             int32_t count, int32_t reserved1, int32_t reserved2);
KERNEL_API int32_t KernelBitmapFinish(BitmapDescriptor* bitmap);

#ifdef __cplusplus
}
#endif

#endif /* FLIC_KERNEL_KERNEL_H */
