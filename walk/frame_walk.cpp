// The frame walk every host makes before it trusts a file's layout: the
// editors, the tool's info and checks, the desktop loader and the web page.
// One walk, so that a file is described the same way whoever looks at it.
#include "flic/frame_walk.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// File header: frame count at 6, first frame offset at 80 (0 in FLI files:
// the frames follow the header). Frame header: size at 0, type at 4, chunk
// count at 6. Chunk header: size at 0.
constexpr uint64_t kHeaderSize = 128;
constexpr uint64_t kFrameHeaderSize = 16;
constexpr uint64_t kChunkHeaderSize = 6;
constexpr uint16_t kPrefixType = 0xF100;

// Goes from the last byte to the first, so the bytes 2C 01 give 0x012C, or 300. A width above 4
// would push the high bytes out of the result.
uint32_t Little(const unsigned char* bytes, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// One walk's state: the steps write their findings straight into the caller's walk, and stop()
// sets the verdict together with the place of the damage.
struct Walker {
    const FlicWalkSource& source;
    FlicFrameWalk& walk;
    FlicFrameFacts* frames;
    int32_t capacity;

    // Whether count bytes at offset are in the file and read.
    bool readAt(uint64_t offset, unsigned char* bytes, uint32_t count) {
        // Subtracting after the first test avoids a sum that could wrap. In a file of 200 bytes,
        // 16 bytes at 190 are refused, as only 10 remain; such a refusal calls no read and sets no
        // readError.
        if (offset > source.fileSize || source.fileSize - offset < count) return false;
        int32_t error = source.read(source.context, offset, bytes, count);
        // The first error is kept, so a later one cannot hide it.
        if (error != 0 && walk.readError == 0) walk.readError = error;
        return error == 0;
    }

    // Readers go by the chunks, so a frame whose declared size runs past the
    // end of the file still reads when its chunks do not.
    bool chunksFit(uint64_t offset, uint32_t chunkCount) {
        uint64_t chunk = offset + kFrameHeaderSize;
        for (; chunkCount > 0; --chunkCount) {
            unsigned char header[kChunkHeaderSize];
            if (!readAt(chunk, header, sizeof header)) return false;
            uint64_t size = Little(header, 4);
            // A chunk smaller than its own header is refused, since a size of 0 would never move
            // on. With a file of 300 bytes and a chunk at 144, size 156 just fits and 157 does
            // not. A frame that declares no chunks passes without a read.
            if (size < kChunkHeaderSize || chunk + size > source.fileSize) return false;
            chunk += size;
        }
        return true;
    }

    // Counts on past the capacity without storing, so the caller can learn how much room the list
    // needs: with room for 2 and 5 blocks walked, recorded is 5.
    void record(const FlicFrameFacts& facts) {
        if (walk.recorded < capacity) frames[walk.recorded] = facts;
        ++walk.recorded;
    }

    int32_t stop(int32_t verdict, uint64_t at, uint32_t size) {
        walk.verdict = verdict;
        walk.damageAt = at;
        walk.damageSize = size;
        return verdict;
    }

    // Steps over the block at *offset; false when the walk stops there.
    bool stepOverBlock(uint64_t* offset, int32_t mode) {
        // Every path records the facts once, before any stop, so a damaged block is the last one
        // listed. If its header cannot be read, it is listed with size 0.
        FlicFrameFacts facts{*offset, 0, 0, 0, 0, 0};
        unsigned char header[kFrameHeaderSize];
        if (!readAt(*offset, header, sizeof header)) {
            record(facts);
            stop(FLIC_WALK_TRUNCATED, *offset, 0);
            return false;
        }
        facts.size = Little(header, 4);
        facts.type = uint16_t(Little(header + 4, 2));
        facts.chunkCount = uint16_t(Little(header + 6, 2));
        // A size below the header's would put the next block inside this one, or at the same place
        // when it is 0.
        if (facts.size < kFrameHeaderSize) {
            record(facts);
            stop(FLIC_WALK_FRAME_TOO_SMALL, *offset, facts.size);
            return false;
        }
        if (mode == FLIC_WALK_AS_EDITED && facts.type == kPrefixType) {
            record(facts);
            stop(FLIC_WALK_PREFIX_AMONG, *offset, facts.size);
            return false;
        }
        bool fits = *offset + facts.size <= source.fileSize;
        // The chunks are read only when the declared size runs past the end of the file.
        facts.whole = fits || chunksFit(*offset, facts.chunkCount);
        record(facts);
        if (!facts.whole) {
            stop(FLIC_WALK_TRUNCATED, *offset, facts.size);
            return false;
        }
        ++walk.complete;  // its picture is all there
        if (!fits) {
            // This end lies beyond the end of the file. The frame is already counted as complete,
            // which Sentence relies on for its number.
            walk.framesEnd = *offset + facts.size;
            stop(FLIC_WALK_FRAME_PAST_END, *offset, facts.size);
            return false;
        }
        if (facts.type != kPrefixType) {
            *offset += facts.size;
            return true;
        }
        // Only forward: a PREFIX block that led back could send a reader
        // over the same frames again and again.
        uint64_t afterPrefix = kHeaderSize + facts.size;
        // The next block is counted from the end of the file header, not from this block. A PREFIX
        // of 100 bytes at 128 leads to 228 and the walk goes on; the same block at 300 would lead
        // back to 228, so it stops.
        if (afterPrefix <= *offset) {
            // Takes back the count made above, so that Sentence names this block and not the one
            // after it.
            --walk.complete;
            stop(FLIC_WALK_PREFIX_BACKWARDS, *offset, facts.size);
            return false;
        }
        *offset = afterPrefix;
        return true;
    }

    // What follows the last frame must be one whole ring frame, which an
    // edit replaces.
    void checkRingFrame(uint64_t offset) {
        // Set before the checks, so that without a whole ring frame it stays at the end of the
        // last frame. A file that ends right there is no damage.
        walk.ringEnd = offset;
        if (offset >= source.fileSize) return;
        unsigned char header[kFrameHeaderSize];
        // A header that cannot be read counts as size 0, so a few stray bytes after the last frame
        // are reported as a ring frame cut short.
        uint64_t size = readAt(offset, header, sizeof header) ? Little(header, 4) : 0;
        if (size < kFrameHeaderSize || offset + size > source.fileSize) {
            stop(FLIC_WALK_RING_CUT_SHORT, offset, uint32_t(size));
            return;
        }
        walk.ring = 1;
        walk.ringEnd = offset + size;
    }
};

std::string At(uint64_t offset) {
    return "at byte " + std::to_string(offset);
}

std::string Counted(uint64_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string Sentence(const FlicFrameWalk& walk) {
    // The walk stops in the block after the complete ones: with 2 complete, frame 3 is at fault. A
    // frame running past the end is itself among the complete, so there the count is already its
    // number.
    int32_t number = walk.complete + 1;
    if (walk.verdict == FLIC_WALK_FRAME_PAST_END) number = walk.complete;
    std::string frame = "frame " + std::to_string(number) + " (" + At(walk.damageAt) + ")";
    std::string whole = std::to_string(walk.complete) + " of its " + std::to_string(walk.declared) +
                        " frames are in it, ";
    std::string words = std::string(FlicWalkVerdictWords(walk.verdict)) + ": ";
    switch (walk.verdict) {
        case FLIC_WALK_NOT_FLIC:
            // Drops the ": " added above, since a bracket follows here.
            return words.substr(0, words.size() - 2) + " (" + std::to_string(walk.fileSize) +
                   " bytes, shorter than the 128-byte FLIC header)";
        case FLIC_WALK_FIRST_IN_HEADER:
            return words + "its first frame would start " + At(walk.firstFrame) +
                   ", inside the 128-byte header";
        case FLIC_WALK_TRUNCATED:
            // At or past the end of the file nothing of the frame exists; otherwise its start is
            // there and the rest is missing.
            if (walk.damageAt >= walk.fileSize)
                return words + whole + "the file ends before " + frame;
            return words + whole + frame + " is cut short";
        case FLIC_WALK_FRAME_TOO_SMALL:
            return words + frame + " gives its size as " + std::to_string(walk.damageSize) +
                   " bytes";
        case FLIC_WALK_PREFIX_AMONG:
        case FLIC_WALK_PREFIX_BACKWARDS:
            return words + frame + " is a PREFIX block, which only goes before frame 1";
        case FLIC_WALK_FRAME_PAST_END:
            // For a frame at 200 of 120 bytes in a file of 300, this gives 20 bytes.
            return words + frame + " runs " +
                   Counted(walk.damageAt + walk.damageSize - walk.fileSize, "byte") +
                   " past the end of the file";
        case FLIC_WALK_RING_CUT_SHORT:
            return words + "its " + Counted(uint64_t(walk.declared), "frame") +
                   " are in it, but the ring frame after them (" + At(walk.damageAt) +
                   ") is cut short";
        default:
            return "";
    }
}

}  // namespace

extern "C" {

int32_t FlicWalkFrames(const FlicWalkSource* source, uint32_t frameCount, uint32_t firstFrameOffset,
                       int32_t mode, FlicFrameFacts* frames, int32_t capacity,
                       FlicFrameWalk* walk) {
    *walk = FlicFrameWalk{};
    walk->fileSize = source->fileSize;
    walk->declared = int32_t(frameCount);
    walk->firstFrame = firstFrameOffset == 0 ? kHeaderSize : firstFrameOffset;
    // Without a list the capacity is taken as 0, so record() only counts and never writes through
    // the null pointer.
    Walker walker{*source, *walk, frames, frames == nullptr ? 0 : capacity};
    if (firstFrameOffset != 0 && firstFrameOffset < kHeaderSize) {
        // The damage is placed at byte 80, where the header keeps the offset, not where the offset
        // points.
        return walker.stop(FLIC_WALK_FIRST_IN_HEADER, 80, 0);
    }
    uint64_t offset = walk->firstFrame;
    for (uint32_t frame = 0; frame < frameCount; ++frame) {
        // Moved up before each step, so that a stop leaves it at the start of the block that
        // failed, unless the step sets a later end itself.
        walk->framesEnd = offset;
        if (!walker.stepOverBlock(&offset, mode)) return walk->verdict;
    }
    walk->framesEnd = offset;
    if (mode == FLIC_WALK_AS_EDITED)
        walker.checkRingFrame(offset);
    else
        walk->ringEnd = offset;
    return walk->verdict;
}

int32_t FlicWalkFile(const FlicWalkSource* source, int32_t mode, FlicFrameFacts* frames,
                     int32_t capacity, FlicFrameWalk* walk) {
    unsigned char header[kHeaderSize];
    // A file too short for the header is not read at all and leaves readError at 0, which tells it
    // from a failed read with the same verdict.
    int32_t error = source->fileSize < kHeaderSize
                        ? 0
                        : source->read(source->context, 0, header, sizeof header);
    if (source->fileSize < kHeaderSize || error != 0) {
        *walk = FlicFrameWalk{};
        walk->fileSize = source->fileSize;
        walk->readError = error;
        walk->verdict = FLIC_WALK_NOT_FLIC;
        return walk->verdict;
    }
    return FlicWalkFrames(source, Little(header + 6, 2), Little(header + 80, 4), mode, frames,
                          capacity, walk);
}

int32_t FlicWalkDescribe(const FlicFrameWalk* walk, char* text, uint32_t capacity) {
    std::string sentence = Sentence(*walk);
    if (capacity > 0) std::snprintf(text, capacity, "%s", sentence.c_str());
    // The full length without the closing zero, even if the text was cut to fit. A capacity of 0
    // leaves text untouched, so a first call can ask for the length.
    return int32_t(sentence.size());
}

const char* FlicWalkVerdictWords(int32_t verdict) {
    switch (verdict) {
        case FLIC_WALK_WHOLE:
            return "";
        case FLIC_WALK_NOT_FLIC:
            return "not a FLIC file";
        case FLIC_WALK_TRUNCATED:
        case FLIC_WALK_RING_CUT_SHORT:
            return "truncated FLIC file";
        default:
            return "damaged FLIC file";
    }
}

}  // extern "C"
