// Appending: the image goes where the ring frame began (or at the end of a
// file without one), and a new ring frame follows it.
#include "edit/image_frame.h"
#include "edit/page_editors.h"
#include "encode/record_writers.h"
#include "kernel/kernel.h"

int32_t AppendFrame(const BitmapDescriptor* sourceImage, SaveRequest* request, FlicHeader* header,
                    SaveContext* saveContext, BitmapDescriptor* imageDescriptor, FrameCache* cache,
                    int32_t file) {
    FlicHeader stored;
    int32_t result = ReadFileHeader(file, &stored);
    if (result != RESULT_SUCCESS) return result;
    // One frame more would make a file that identification refuses.
    if (stored.frameCount >= FLIC_MAX_FRAMES) return RESULT_BAD_FORMAT;
    uint32_t end = 0;
    result = LocateFrame(stored.frameCount, &end, stored, file);
    if (result != RESULT_SUCCESS) return result;
    int32_t fileLength = KernelFileSeek(file, 0, KERNEL_SEEK_END);
    if (fileLength < 0 || end > INT32_MAX) return RESULT_SEEK_FAILED;
    if (end > static_cast<uint32_t>(fileLength)) return RESULT_READ_FAILED;

    if (SeekToOffset(file, end) != RESULT_SUCCESS) return RESULT_SEEK_FAILED;
    PendingStamp noStamp;
    result = WriteImageFrame(sourceImage, request, saveContext, imageDescriptor, noStamp, file);
    if (result != RESULT_SUCCESS) return result;

    ++header->frameCount;
    int64_t change = int64_t{end} + ImageFrameSize(sourceImage, noStamp) - fileLength;
    HeaderFields fields = StoredFields(*header);
    // In a file without frames the new frame is the first, and the second
    // frame (for now the ring frame) begins right after it.
    if (stored.frameCount == 0) {
        fields.secondFrameOffset = end + ImageFrameSize(sourceImage, noStamp);
    }
    result = UpdateHeaderBy(file, change, fields);
    if (result != RESULT_SUCCESS) return result;
    return WriteRingFrameAfterEdit(sourceImage, request, *header, saveContext, imageDescriptor,
                                   cache, file);
}
