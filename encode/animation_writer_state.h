// What one whole-animation writer holds between its calls, and the writers of
// its frames.
#pragma once

#include <cstdint>

#include "encode/animation_writer.h"
#include "encode/coding_pool.h"
#include "encode/frame_coder.h"
#include "encode/page_holding.h"
#include "encode/picture.h"
#include "flic/flic_format.h"

// Pages are numbered from 0, page 1 being number 0. Page n is coded by
// coders[n % coderCount], and there is one more held page than coders: a
// page's coder needs the page before it.
struct AnimationWriter {
    int32_t file;
    FlicHeader header;  // written last: frameCount, fileSize and secondFrameOffset grow
    bool withStamp;
    int32_t stampWidth, stampHeight;  // the stamp's size; 0: page 1 fitted into 100 x 63
    int32_t failure;                  // RESULT_SUCCESS, or the failure that ended the file
    int64_t end;                      // offset just after the last frame written
    uint8_t* firstPixels;             // page 1, width x height, for the ring frame
    uint8_t firstPalette[256][3];
    PageHolder holder;
    HeldPage* pages;
    uint32_t pageCount;
    // The held page of page n is pages[pageSlots[n % pageCount]]: a page
    // goes to the free held page that held the latest page, which the least
    // changed since.
    uint32_t* pageSlots;
    // The held page AnimationWriterPagePicture gave out for the next page;
    // -1 for none.
    int64_t offeredSlot;
    FrameCoder* coders;
    uint32_t coderCount;
    int64_t pagesTaken;
    // Codes later pages on other threads, which also write them in order,
    // while the caller makes the next ones; null when the writer has one
    // coder, and codes and writes each page before AddPage returns. Between
    // page 1 and Finish the file and `end` are used by whichever thread the
    // pool lets write, one at a time.
    CodingPool* pool;
};

Picture FirstPicture(const AnimationWriter& writer);
Picture HeldPicture(const AnimationWriter& writer, int64_t pageNumber);

// Codes a later page on a pool's thread (a CodeJob; the writer is the context).
void CodePooledPage(void* writer, int64_t job);
// Writes it once coded and the pages before it written (a WriteJob).
int32_t WritePooledPage(void* writer, int64_t job);

// The picture of the held page the next page may be put in, once free.
int32_t OfferPicture(AnimationWriter& writer, uint8_t** pixels);

// Page 1, written at once.
int32_t WriteFirstPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
                       uint32_t emptyFrames);

// Takes a later page, which is written once coded: at once without a pool.
int32_t TakeLaterPage(AnimationWriter& writer, const Picture& page, const uint8_t palette[256][3],
                      uint32_t emptyFrames);

// Writes every page taken, in order, each once coded.
int32_t WriteTakenPages(AnimationWriter& writer);

// The frame after the last page that leads back to page 1, not counted.
int32_t WriteClosingRingFrame(AnimationWriter& writer);
