// Fuzz target for the frame walk that the desktop loader, the tool and the
// web page make over a file's frame headers: the input walked as edited and
// as read, with room for few facts and for none. Every walk must end (each
// step moves on by a frame header, never past the file's end) and its facts
// must count no more blocks than it walked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "flic/frame_walk.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

int32_t ReadInput(void* context, uint64_t offset, void* bytes, uint32_t count) {
    const auto& input = *static_cast<const Input*>(context);
    if (offset > input.size || count > input.size - offset) return 1;
    std::memcpy(bytes, input.data + offset, count);
    return 0;
}

void Expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "frame walk: %s\n", what);
    std::abort();
}

void Walk(const Input& input, int32_t mode, int32_t capacity) {
    FlicFrameFacts facts[4] = {};
    FlicWalkSource source{ReadInput, const_cast<Input*>(&input), input.size};
    FlicFrameWalk walk{};
    const int32_t verdict =
        FlicWalkFile(&source, mode, capacity > 0 ? facts : nullptr, capacity, &walk);
    Expect(verdict == walk.verdict, "the verdict returned is the walk's");
    Expect(verdict >= FLIC_WALK_WHOLE && verdict <= FLIC_WALK_RING_CUT_SHORT, "a known verdict");
    // Every block walked is counted, whether its facts found room or not: the
    // frames, then the damaged block or the ring frame.
    Expect(walk.recorded >= 0 && walk.recorded <= walk.declared + 2, "one step per block");
    Expect(walk.complete >= 0 && walk.complete <= walk.declared + 1, "complete within the count");
    Expect(walk.fileSize == input.size, "the file's own size");
    char text[256];
    const int32_t length = FlicWalkDescribe(&walk, text, sizeof text);
    Expect(length >= 0 && std::strlen(text) < sizeof text, "a description that fits");
    Expect(FlicWalkVerdictWords(verdict) != nullptr, "words for the verdict");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input input{data, size};
    for (int32_t mode : {FLIC_WALK_AS_EDITED, FLIC_WALK_AS_READ}) {
        for (int32_t capacity : {0, 4}) Walk(input, mode, capacity);
    }
    return 0;
}
