/*
 * Makes a small animation file from fixed formulas and changes it through the module's save and
 * delete calls. RunEdit turns a number into one such call and passes its result back, so a test
 * and a child process given the same number make the same edit. WriteAnimation must come first, as
 * the edits work on the pages it writes.
 */
#include "windows/edits.h"

#include "encode/animation_writer.h"
#include "host/save_callbacks.h"
#include "support/host_harness.h"
#include "support/images.h"

namespace windows_test {
namespace {

constexpr int kWidth = 12;
constexpr int kHeight = 8;
constexpr int kFrames = 5;

// Runs of five pixels share one palette index from 0 to 6, and the seed shifts the start: seed 1
// begins with 3, seed 2 with 6. Seeds that differ by 7 give the same picture.
Bytes Pattern(int seed) {
    Bytes pixels(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i / 5 + seed * 3) % 7);
    return pixels;
}

int32_t SaveImage(const std::string& path, uint32_t saveFlags, uint32_t optionFlags, int32_t page) {
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i * 3), 9, uint8_t(i)};
    auto image = PaletteImage(kWidth, kHeight, Pattern(9), colours);
    auto stamp = PaletteImage(kWidth, kHeight, Pattern(10), colours);
    FileOptions options{optionFlags, page};
    SaveRequest request =
        MakeSaveRequest(path.c_str(), &image->bitmap, &options, saveFlags, &stamp->bitmap);
    // The request is built from the addresses of locals, so image, stamp and options have to live
    // until save returns.
    return Module().save(&request);
}

int32_t DeletePage(const std::string& path, int32_t page) {
    DeleteRequest request{path.c_str(), page};
    return Module().deletePage(&request);
}

}  // namespace

Bytes WriteAnimation(const std::string& path) {
    AnimationOptions options{kWidth, kHeight, 40, 1};
    AnimationWriter* writer = nullptr;
    if (AnimationWriterOpen(path.c_str(), &options, &writer) != RESULT_SUCCESS) return {};
    uint8_t palette[256][3];
    for (int i = 0; i < 256; ++i) {
        palette[i][0] = uint8_t(i);
        palette[i][1] = uint8_t(255 - i);
        palette[i][2] = uint8_t(i * 5);
    }
    for (int page = 0; page < kFrames; ++page) {
        Bytes pixels = Pattern(page);
        // The palette is not reset between pages, so changes add up: page 1 sets the red of entry
        // 1 to 40, and page 2 keeps that while setting entry 2 to 80.
        palette[page][0] = uint8_t(page * 40);
        AnimationWriterAddPage(writer, pixels.data(), kWidth, palette, 0);
    }
    if (AnimationWriterFinish(writer) != RESULT_SUCCESS) return {};
    return ReadFileBytes(path);
}

const std::vector<std::string>& EditNames() {
    // The order must match the cases of RunEdit; a name added without a case would fall to its
    // default and append.
    static const std::vector<std::string> names = {"insert at page 3", "replace at page 1",
                                                   "delete page 5", "append"};
    return names;
}

int32_t RunEdit(size_t edit, const std::string& path) {
    switch (edit) {
        case 0:
            return SaveImage(path, 0, OPTION_FLAG_INSERT, 3);
        case 1:
            return SaveImage(path, 0, OPTION_FLAG_REPLACE, 1);
        case 2:
            return DeletePage(path, 5);
        default:
            return SaveImage(path, SAVE_FLAG_APPEND, 0, 0);
    }
}

}  // namespace windows_test
