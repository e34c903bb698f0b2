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

#if defined(_WIN32) && defined(FLIC_KERNEL_BUILD)
#define KERNEL_API __declspec(dllexport)
#elif defined(_WIN32)
#define KERNEL_API __declspec(dllimport)
#elif defined(FLIC_KERNEL_BUILD)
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
    KERNEL_OPEN_STAGE = 0x202,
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
 * Every open, in any mode and through any name of the file, first looks for
 * the undo data of an interrupted edit at the file's end (see
 * KernelJournalBegin) and rolls that edit back under the lock before
 * anything reads the file. When the edit is still at work (its handle holds
 * the lock), a read-only open waits for it up to KERNEL_BUSY_WAIT_MS, a
 * read-write one not at all; then the open is refused with KERNEL_FILE_BUSY.
 * A read-only open that may not write the file, or whose rollback the system
 * refuses, reads it as it was before the interrupted edit, through the undo
 * data, and leaves the file as it is.
 * KernelFileOpenStatus tells what the calling thread's last open found.
 */
KERNEL_API int32_t KernelFileOpen(const char* path, int32_t mode, int32_t permission);

enum {
    KERNEL_FILE_OPENED = 1,           /* opened; no interrupted edit */
    KERNEL_FILE_RECOVERED = 2,        /* opened after an interrupted edit was rolled back */
    KERNEL_FILE_STALE_UNDO = 3,       /* opened as it is: undo data at its end no longer fits
                                         the file (another program rewrote it since the
                                         edit), and was not applied */
    KERNEL_FILE_READ_BEFORE_EDIT = 4, /* opened read-only: an interrupted edit this process
                                         may not roll back is undone in what it reads */
    KERNEL_FILE_NOT_OPENED = -1,      /* refused: no such file, not a regular file, no access */
    KERNEL_FILE_BUSY = -2,            /* refused: another handle holds the lock (an edit) */
    KERNEL_FILE_UNRECOVERABLE = -3    /* refused, to a read-write open: an interrupted edit
                                         could not be rolled back (a write failed) */
};
#define KERNEL_BUSY_WAIT_MS 5000
KERNEL_API int32_t KernelFileOpenStatus(void);
/* Interrupted edits that opens in this process have rolled back so far: a
   host compares it before and after a call to tell the user. */
KERNEL_API int64_t KernelFileRecoveredEdits(void);

/* 1 while nothing has changed the file since this handle opened it, as its
   length and change times tell (an edit's start makes the file longer); else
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
/*
 * KERNEL_OPEN_STAGE opens an existing file as KERNEL_OPEN_READ_WRITE does. A
 * missing one is made under a temporary name beside it (".NAME.flic-new-...",
 * shortened when too long) that no one reads, and gets its name from
 * KernelFilePublish once it is whole: a handle closed or discarded before
 * that removes it, and a crash leaves nothing at the name (the next staging
 * of the name removes what the crash left).
 */
/* Syncs a staged new file and gives it its name, only while the name is
   free, then syncs the folder: 1, or -1. When another file took the name
   meanwhile, KernelFileOpenStatus() answers KERNEL_FILE_BUSY and that file
   is left alone. */
KERNEL_API int32_t KernelFilePublish(int32_t handle);
/* 1 when this handle's open (KERNEL_OPEN_CREATE or KERNEL_OPEN_STAGE)
   created the file, else 0. */
KERNEL_API int32_t KernelFileCreated(int32_t handle);
/* Closes a handle and, when its open created the file and the name still
   leads to it (or it is staged), removes the file (durably): for a failed
   save of a new file.
   1 when it removed the file, else -1 (the handle is closed either way). */
KERNEL_API int32_t KernelFileDiscard(int32_t handle);

/*
 * Journal of an in-place edit: crash safety for a handle opened read-write
 * (it holds the lock). KernelJournalBegin starts one, given the most bytes
 * the edit may make the file; KernelJournalKeep names bytes the edit will
 * overwrite or cut; the edit then writes; KernelJournalCommit makes the edit
 * durable and ends the journal. Whatever happens in between (a failure, a
 * kill, a power cut), the next open of the file, by any of its names, rolls
 * it back to the bytes it had at Begin.
 *
 * The kept bytes go into the file itself, past the old length and the
 * longest length given, before the handle's first change, and are synced
 * there; the edit's cuts are made at the commit, which cuts them away. No
 * other file is made: the folder need not be writable, and nothing at any
 * other name is read or written. While the journal lasts, the handle sees
 * the file as the edit makes it (reads, seeks and lengths end at the edit's
 * length). Writes, cuts and reservations that would change bytes of the
 * file's length at Begin that no Keep covered, reach past the longest
 * length, or begin past the edit's length are refused (a write returns 0, a
 * reservation -1), so an edit cannot change what it cannot undo. A handle
 * closed without Commit rolls the edit back. Each returns 1 or -1.
 */
KERNEL_API int32_t KernelJournalBegin(int32_t handle, int32_t longestLength);
/* Binds the journal to the bytes (at most 128) that the edit will leave at
   the file's start: undo data is then applied only to a file that begins as
   it did at Begin or with these bytes; a file that begins otherwise was
   rewritten by another program and is left as it is
   (KERNEL_FILE_STALE_UNDO). Before the first change. */
KERNEL_API int32_t KernelJournalExpect(int32_t handle, const void* bytes, int32_t count);
/* Keeps bytes [offset, offset + length) as they are at Begin; length -1
   keeps them to the end of the file. Ranges beyond the file's length at
   Begin are clipped. Only before the first change. */
KERNEL_API int32_t KernelJournalKeep(int32_t handle, int32_t offset, int32_t length);
/* Syncs the file, cuts it at the edit's length (which removes the undo data)
   and syncs it again: the edit is durable when it returns 1. On -1 the undo
   data is still there (and rolled back at close or at the next open). */
KERNEL_API int32_t KernelJournalCommit(int32_t handle);
/* Rolls the edit back now: the file gets its bytes and length of Begin again
   (durably), the undo data gone. A rollback that fails under the process's
   file-size limit is tried again without it. */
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
