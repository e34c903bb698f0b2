// Writes the byte-built seed files of the fuzz corpus into the directory
// given: animations that reach every chunk decoder and stamp form, and a few
// shapes that real files do not have.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/module_loader.h"
#include "host/save_callbacks.h"
#include "kernel/kernel.h"
#include "support/fixtures.h"
#include "support/images.h"

namespace {

// An animation that the module itself wrote: its frame, stamp and ring frame.
Bytes SavedAnimation() {
    // An empty result means that the module did not load or that its save failed; main takes empty
    // bytes as a seed that could not be made and stops.
    FilterModule module;
    if (!module.load()) return {};
    Bytes pixels(size_t{12} * 9);
    // The cast keeps the low 8 bits, so pixel 24 gets 264 - 256 = 8. As 11 is odd, the 108 values
    // are all different.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 11);
    std::vector<Rgb> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)};
    auto image = PaletteImage(12, 9, pixels, colours);
    TempFile file = TempFile::Unwritten();
    FileOptions options{0, 1};
    // The one bitmap serves as both the picture and the stamp source, so it has to outlive the
    // save.
    SaveRequest request =
        MakeSaveRequest(file.c_str(), &image->bitmap, &options, 0, &image->bitmap);
    return module.save(&request) == RESULT_SUCCESS ? file.read() : Bytes{};
}

std::vector<std::pair<std::string, Bytes>> Seeds() {
    // Sixteen bytes of value 3 fill one 4 by 4 picture, the size given to the builder below.
    Bytes picture(16, 3);
    return {
        {"every-chunk-stamp-byte-run.flc", EveryChunkAnimation(kStampByteRun)},
        {"every-chunk-stamp-raw.flc", EveryChunkAnimation(kStampRaw)},
        {"every-chunk-stamp-translated.flc", EveryChunkAnimation(kStampTranslated)},
        {"every-chunk-prefix-as-first-step.flc", EveryChunkAnimation(kStampRaw, false)},
        {"small.fli", SmallFliAnimation()},
        {"saved-by-the-module.flc", SavedAnimation()},
        {"frame-size-zero.flc", FlicBuilder::Flc(4, 4)
                                    .frameWith({FliCopyChunk(picture)}, std::nullopt, 0u)
                                    .frameCount(40)
                                    .bytes()},
        {"no-frames.flc", FlicBuilder::Flc(4, 4).bytes()},
        {"header-only-fli.fli", FlicBuilder::Fli(320, 200).frameCount(1).bytes()},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    // Seeds are written in list order and the first failure ends the run, so files written before
    // it stay in the directory.
    for (const auto& [name, bytes] : Seeds()) {
        if (bytes.empty()) {
            std::fprintf(stderr, "seed %s could not be made\n", name.c_str());
            return 1;
        }
        std::string path = std::string(argv[1]) + "/" + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        bool written =
            out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        // fclose flushes what is still buffered, so a full disk may show only here; a file that
        // was opened is closed even after a short fwrite.
        if (out != nullptr && std::fclose(out) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
