// The frame walk as hosts link it (libflicwalk): its verdicts, its words and
// its bounds, on files built byte by byte in memory.
#include "flic/frame_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the low byte first: 0xAF12 with width 2 becomes 0x12, 0xAF. It does not grow the vector,
// so the field must already lie inside it.
void PutLittle(Bytes& bytes, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Sets just the magic, the frame count and the first frame's offset; the other fields stay zero.
// With an offset of 0 the tests expect the first frame at byte 128.
Bytes Header(uint16_t frameCount, uint32_t firstFrame = 0) {
    Bytes bytes(128, 0);
    PutLittle(bytes, 4, 0xAF12, 2);
    PutLittle(bytes, 6, frameCount, 2);
    PutLittle(bytes, 80, firstFrame, 4);
    return bytes;
}

// A frame of the given size and type whose one chunk fills it (none when it
// is just a header).
void AddFrame(Bytes& bytes, uint32_t size, uint16_t type = 0xF1FA) {
    size_t at = bytes.size();
    // At least a whole 16-byte header is appended, even when the stored size claims less. That
    // lets a test give a frame a size of 8 while its header can still be read.
    bytes.resize(at + std::max<uint32_t>(size, 16), 0);
    PutLittle(bytes, at, size, 4);
    PutLittle(bytes, at + 4, type, 2);
    // 22 bytes is the frame header plus a 6-byte chunk header, the least that can hold a chunk. A
    // frame of 100 bytes gets one chunk of 84.
    if (size >= 22) {
        PutLittle(bytes, at + 6, 1, 2);
        PutLittle(bytes, at + 16, size - 16, 4);
        PutLittle(bytes, at + 20, 13, 2);  // BLACK
    }
}

struct Memory {
    const Bytes* bytes;
    int32_t reads = 0;
    int32_t failAt = -1;  // the read that fails, counted from 0
};

int32_t ReadMemory(void* context, uint64_t offset, void* to, uint32_t count) {
    auto* memory = static_cast<Memory*>(context);
    // The counter moves on for failing reads too, and the default failAt of -1 matches no read.
    if (memory->reads++ == memory->failAt) return -7;
    EXPECT_LE(offset + count, memory->bytes->size()) << "the walk read outside the file";
    std::memcpy(to, memory->bytes->data() + offset, count);
    return 0;
}

struct Walked {
    FlicFrameWalk walk;
    std::vector<FlicFrameFacts> frames;
    std::string sentence;
    int32_t reads;
};

Walked Walk(const Bytes& bytes, int32_t mode, int32_t failAt = -1) {
    Memory memory{&bytes, 0, failAt};
    FlicWalkSource source{ReadMemory, &memory, bytes.size()};
    Walked walked{};
    // Room for 8 frames, whatever the walk finds. The vector keeps this size, so walk.recorded
    // tells how many entries mean anything, and it can be larger than 8.
    walked.frames.resize(8);
    FlicWalkFile(&source, mode, walked.frames.data(), int32_t(walked.frames.size()), &walked.walk);
    char text[300];
    int32_t length = FlicWalkDescribe(&walked.walk, text, sizeof text);
    walked.sentence = text;
    // A returned length equal to the string's length shows that the sentence fitted the buffer
    // uncut.
    EXPECT_EQ(size_t(length), walked.sentence.size());
    walked.reads = memory.reads;
    return walked;
}

struct Case {
    const char* name;
    Bytes bytes;
    int32_t mode;
    int32_t verdict;
    int32_t complete;
    const char* sentence;
};

// Frame 1 lies at 128 to 228 and frame 2 at 228 to 268; the ring frame, when asked for, ends at
// 298. The offsets expected by the tests below follow from these sizes.
Bytes WholeFile(bool ring) {
    Bytes bytes = Header(2);
    AddFrame(bytes, 100);
    AddFrame(bytes, 40);
    if (ring) AddFrame(bytes, 30);
    return bytes;
}

// Takes its own copy and shortens that. From the 268-byte file, removing 40 bytes ends it exactly
// where frame 2 would begin, removing 30 leaves 10 bytes of that frame's header, and removing 5
// cuts only its chunk.
Bytes Cut(Bytes bytes, size_t removed) {
    bytes.resize(bytes.size() - removed);
    return bytes;
}

// The PREFIX block takes bytes 128 to 188 and is not included in the header's count of 2. With
// firstFrame 0 the walk meets it first: as edited it is taken for frame 1 and refused, as read it
// is stepped over and both frames are found.
Bytes WithPrefix(uint32_t firstFrame) {
    Bytes bytes = Header(2, firstFrame);
    AddFrame(bytes, 60, 0xF100);
    AddFrame(bytes, 40);
    AddFrame(bytes, 40);
    return bytes;
}

// A PREFIX block at 144 that would lead to 128 + 16 = 144 again.
Bytes PrefixLoop() {
    Bytes bytes = Header(3, 144);
    bytes.resize(144, 0);
    AddFrame(bytes, 16, 0xF100);
    return bytes;
}

Bytes PastTheEnd() {
    Bytes bytes = WholeFile(false);
    // 228 + 50 is 278, 10 bytes beyond the file's end at 268. The chunk itself is still whole,
    // which is why the case expects 2 complete frames along with the verdict.
    PutLittle(bytes, 228, 50, 4);  // frame 2 says 50 bytes; its chunk ends at 40
    return bytes;
}

Bytes SmallFrame() {
    Bytes bytes = Header(2);
    AddFrame(bytes, 100);
    AddFrame(bytes, 8);
    return bytes;
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. Several files appear under both modes, because the verdict depends on the mode: a
// ring frame short of one byte is damage as edited and goes unnoticed as read.
std::vector<Case> Cases() {
    return {
        {"Whole", WholeFile(false), FLIC_WALK_AS_EDITED, FLIC_WALK_WHOLE, 2, ""},
        {"WholeWithRing", WholeFile(true), FLIC_WALK_AS_EDITED, FLIC_WALK_WHOLE, 2, ""},
        {"ShorterThanHeader", Bytes(50, 0), FLIC_WALK_AS_EDITED, FLIC_WALK_NOT_FLIC, 0,
         "not a FLIC file (50 bytes, shorter than the 128-byte FLIC header)"},
        {"FirstFrameInHeader", Header(1, 40), FLIC_WALK_AS_READ, FLIC_WALK_FIRST_IN_HEADER, 0,
         "damaged FLIC file: its first frame would start at byte 40, inside the 128-byte "
         "header"},
        {"EndsBeforeFrame", Cut(WholeFile(false), 40), FLIC_WALK_AS_EDITED, FLIC_WALK_TRUNCATED, 1,
         "truncated FLIC file: 1 of its 2 frames are in it, the file ends before frame 2 (at "
         "byte 228)"},
        {"FrameHeaderCut", Cut(WholeFile(false), 30), FLIC_WALK_AS_READ, FLIC_WALK_TRUNCATED, 1,
         "truncated FLIC file: 1 of its 2 frames are in it, frame 2 (at byte 228) is cut short"},
        {"ChunkCut", Cut(WholeFile(false), 5), FLIC_WALK_AS_EDITED, FLIC_WALK_TRUNCATED, 1,
         "truncated FLIC file: 1 of its 2 frames are in it, frame 2 (at byte 228) is cut short"},
        {"FrameTooSmall", SmallFrame(), FLIC_WALK_AS_EDITED, FLIC_WALK_FRAME_TOO_SMALL, 1,
         "damaged FLIC file: frame 2 (at byte 228) gives its size as 8 bytes"},
        {"PrefixAsEdited", WithPrefix(0), FLIC_WALK_AS_EDITED, FLIC_WALK_PREFIX_AMONG, 0,
         "damaged FLIC file: frame 1 (at byte 128) is a PREFIX block, which only goes before "
         "frame 1"},
        {"PrefixAsRead", WithPrefix(0), FLIC_WALK_AS_READ, FLIC_WALK_WHOLE, 2, ""},
        {"PrefixLeadingBack", PrefixLoop(), FLIC_WALK_AS_READ, FLIC_WALK_PREFIX_BACKWARDS, 0,
         "damaged FLIC file: frame 1 (at byte 144) is a PREFIX block, which only goes before "
         "frame 1"},
        {"FramePastTheEnd", PastTheEnd(), FLIC_WALK_AS_EDITED, FLIC_WALK_FRAME_PAST_END, 2,
         "damaged FLIC file: frame 2 (at byte 228) runs 10 bytes past the end of the file"},
        {"RingCutShort", Cut(WholeFile(true), 1), FLIC_WALK_AS_EDITED, FLIC_WALK_RING_CUT_SHORT, 2,
         "truncated FLIC file: its 2 frames are in it, but the ring frame after them (at byte "
         "268) is cut short"},
        {"RingNotWalkedAsRead", Cut(WholeFile(true), 1), FLIC_WALK_AS_READ, FLIC_WALK_WHOLE, 2, ""},
    };
}

class VerdictTest : public testing::TestWithParam<Case> {};

TEST_P(VerdictTest, GivesTheVerdictAndItsSentence) {
    const Case& c = GetParam();
    Walked walked = Walk(c.bytes, c.mode);
    EXPECT_EQ(walked.walk.verdict, c.verdict);
    EXPECT_EQ(walked.walk.complete, c.complete);
    EXPECT_EQ(walked.sentence, c.sentence);
    EXPECT_EQ(walked.walk.readError, 0);
    std::string words = FlicWalkVerdictWords(c.verdict);
    // The sentence must open with the verdict's words. For a whole file the sentence is empty, so
    // this also requires the words for that verdict to be empty.
    EXPECT_EQ(walked.sentence.substr(0, words.size()), words);
    // A damaged frame may be recorded without being complete, so the two counts can differ.
    EXPECT_GE(walked.walk.recorded, walked.walk.complete);
}

INSTANTIATE_TEST_SUITE_P(FrameWalk, VerdictTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(FrameWalk, RecordsWhereEachFrameBeginsAndTheRing) {
    Walked walked = Walk(WholeFile(true), FLIC_WALK_AS_EDITED);
    // Asserted rather than expected, because the entries read below mean nothing unless two frames
    // were recorded.
    ASSERT_EQ(walked.walk.recorded, 2);
    EXPECT_EQ(walked.frames[0].offset, 128u);
    EXPECT_EQ(walked.frames[0].size, 100u);
    EXPECT_EQ(walked.frames[0].chunkCount, 1);
    EXPECT_EQ(walked.frames[1].offset, 228u);
    EXPECT_EQ(walked.frames[1].type, 0xF1FA);
    EXPECT_EQ(walked.walk.framesEnd, 268u);
    EXPECT_EQ(walked.walk.ringEnd, 298u);
    EXPECT_EQ(walked.walk.ring, 1);
}

TEST(FrameWalk, RecordsTheDamagedFrameAsNotWhole) {
    Walked walked = Walk(Cut(WholeFile(false), 5), FLIC_WALK_AS_READ);
    ASSERT_EQ(walked.walk.recorded, 2);
    EXPECT_NE(walked.frames[0].whole, 0);
    EXPECT_EQ(walked.frames[1].whole, 0);
    EXPECT_EQ(walked.walk.damageAt, 228u);
    // The end of the frames stays at the start of the damaged frame, not at the end of the file
    // (byte 263).
    EXPECT_EQ(walked.walk.framesEnd, 228u);
}

TEST(FrameWalk, KeepsTheFirstReadFailureAsMissingBytes) {
    // Reads count from 0, so failing number 2 hits frame 2. The bytes are all present, yet the
    // verdict is the one for a truncated file; only readError, the -7 from ReadMemory, tells the
    // two apart.
    Walked walked = Walk(WholeFile(false), FLIC_WALK_AS_EDITED, 2);  // header, frame 1, frame 2
    EXPECT_EQ(walked.walk.readError, -7);
    EXPECT_EQ(walked.walk.verdict, FLIC_WALK_TRUNCATED);
    EXPECT_EQ(walked.walk.complete, 1);
}

// However many frames a header claims, the walk reads no more headers than
// the file holds: each step moves on by one header at least.
TEST(FrameWalk, IsBoundedByTheFileWhateverTheHeaderClaims) {
    // 65535 is the largest count the 16-bit field can hold. Ten bare 16-byte frames follow, so the
    // file ends at byte 288.
    Bytes bytes = Header(65535);
    for (int i = 0; i < 10; ++i) AddFrame(bytes, 16);
    for (int32_t mode : {FLIC_WALK_AS_EDITED, FLIC_WALK_AS_READ}) {
        Walked walked = Walk(bytes, mode);
        EXPECT_EQ(walked.walk.verdict, FLIC_WALK_TRUNCATED);
        EXPECT_EQ(walked.walk.complete, 10);
        EXPECT_EQ(walked.walk.recorded, 11);  // only 8 of them kept, as asked
        // One read for the file header and one for each frame present; the missing eleventh frame
        // must not cost another.
        EXPECT_LE(walked.reads, 1 + 10);
    }
}

TEST(FrameWalk, PrefixBlocksAsReadOnlyLeadForward) {
    Bytes bytes = Header(3);
    AddFrame(bytes, 16, 0xF100);  // leads to 144, where it is: no step forward
    Walked walked = Walk(bytes, FLIC_WALK_AS_READ);
    EXPECT_EQ(walked.walk.verdict, FLIC_WALK_TRUNCATED);  // the next block is not in the file
    // A PREFIX block leads to 128 plus its own size, not to the byte after itself. At 144 with
    // size 16 it leads back to 144, so the walk must stop after the header and this one block.
    Walked looped = Walk(PrefixLoop(), FLIC_WALK_AS_READ);
    EXPECT_EQ(looped.walk.verdict, FLIC_WALK_PREFIX_BACKWARDS);
    EXPECT_LE(looped.reads, 2);
}

}  // namespace
