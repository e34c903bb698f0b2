/*
 * The whole-animation writer (libflicwriter): streams an FLC file through the kernel's files,
 * one page at a time, holding the same memory whatever the number of pages.
 * On a machine of many cores the pages after the first are coded on threads
 * of the writer's own while the caller makes the next ones, and written in
 * order by them; the file is the same byte for byte on any number of cores.
 * A writer is used from one thread at a time.
 *
 * Page 1 is a full palette and the picture run-length coded (after a postage
 * stamp when asked for); each later page is the smallest of a word delta, a
 * byte delta and a run-length coded picture, with the palette entries that
 * changed, or an empty frame when nothing changed. Empty frames also hold a page whose delay
 * is a multiple of the file's. The ring frame leads from the last page back to
 * page 1, pixels and colours.
 *
 * Results are the module's codes (RESULT_* of kernel/kernel_types.h). Plain C;
 * every integer has a fixed width. Link flicwriter (pkg-config flic, or
 * flic::writer of the CMake package); it links the kernel.
 */
#ifndef FLIC_ANIMATION_WRITER_H
#define FLIC_ANIMATION_WRITER_H

#include <stdint.h>

#include "kernel/kernel_types.h"

/* The Windows library exports them by its .def file. */
#if defined(_WIN32)
#define FLIC_WRITER_EXPORT
#else
#define FLIC_WRITER_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimationWriter AnimationWriter; /* opaque */

typedef struct AnimationOptions {
    uint16_t width; /* pixels, 1..65535 */
    uint16_t height;
    uint32_t delay;    /* the file's delay in ms (the FLC header's speed) */
    int32_t withStamp; /* nonzero: page 1 carries a postage stamp made from it */
} AnimationOptions;

/*
 * Creates (or replaces) the file at path through the kernel's files and
 * writes its provisional header. RESULT_NO_FILE_NAME without a path,
 * RESULT_BAD_FORMAT for a width or height of 0 or no options or writer slot,
 * RESULT_OPEN_RW_FAILED when the file cannot be created, RESULT_NO_MEMORY when
 * the two pictures do not fit. On failure *writer is null and no file is left
 * open.
 */
FLIC_WRITER_EXPORT int32_t AnimationWriterOpen(const char* path, const AnimationOptions* options,
                                               AnimationWriter** writer);

/*
 * Before the first page of a writer asked for a stamp: the stamp takes this
 * size (up to 100 x 63) instead of page 1 fitted into 100 x 63, as a file
 * rewritten keeps its stamp's. RESULT_BAD_FORMAT after the first page,
 * without a stamp, or for a side of 0 or past 100 x 63.
 */
FLIC_WRITER_EXPORT int32_t AnimationWriterSetStampSize(AnimationWriter* writer, uint16_t width,
                                                       uint16_t height);

/*
 * Adds one page: width x height 8-bit indices, top row first, rows `stride`
 * bytes apart (at least width), with its 256-entry red-green-blue palette.
 * `delay` is the page's display time in ms: 0 means the file's delay;
 * otherwise a multiple of it, the page then being held by empty frames
 * (RESULT_BAD_FORMAT if it is not a multiple). A page that would take the
 * file past 4000 frames is refused with RESULT_BAD_FORMAT and the writer stays
 * usable for Finish; so do missing pixels or palette and a short stride. A
 * failure of the kernel (a write, RESULT_WRITE_FAILED; memory for the stamp)
 * ends the file: every later call answers with that failure. A page is
 * taken once its pixels are copied; a page coded on another thread is
 * written after AddPage returns, so its write failure is answered by a later
 * AddPage, at the latest by Finish.
 */
FLIC_WRITER_EXPORT int32_t AnimationWriterAddPage(AnimationWriter* writer, const uint8_t* pixels,
                                                  int32_t stride, const uint8_t palette[256][3],
                                                  uint32_t delay);

/*
 * The writer's own picture for the next page, width x height bytes in rows
 * width apart, for a caller that makes its pages a row at a time: filled
 * with the page and given to AnimationWriterAddPage as its pixels (stride
 * width), the page is taken without a copy. AddPage with other pixels takes
 * those as ever and leaves the picture unused. Valid until the next call on
 * the writer. It may wait for earlier pages to be coded, as AddPage does;
 * another thread reads the picture next, so rows are best stored past the
 * caller's cache. RESULT_BAD_FORMAT without a writer or picture slot; a
 * writer whose file a failure ended answers with that failure, *pixels null.
 */
FLIC_WRITER_EXPORT int32_t AnimationWriterPagePicture(AnimationWriter* writer, uint8_t** pixels);

/*
 * Writes the ring frame and the final header, closes the file and releases
 * the writer, whatever the result. At least one page is needed
 * (RESULT_BAD_FORMAT otherwise); a writer whose file a failure ended answers
 * with that failure.
 */
FLIC_WRITER_EXPORT int32_t AnimationWriterFinish(AnimationWriter* writer);

/* Releases a writer without finishing; the partial file is left for the caller to remove. */
FLIC_WRITER_EXPORT void AnimationWriterDiscard(AnimationWriter* writer);

#ifdef __cplusplus
}
#endif

#endif /* FLIC_ANIMATION_WRITER_H */
