// Animated WebP files, written with libwebp's animation encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/formats/image.h"
#include "host/cli/formats/timing.h"

namespace cli {

struct WebpOptions {
    uint32_t plays = 0;          // times the animation is played; 0 for ever
    std::optional<int> quality;  // lossy at this quality (0 to 100); lossless without
};

// Writes the pages of an animation as the frames a viewer is shown (see
// FrameFolder), each for its time to the millisecond; frames of no delay at
// all are shown for 100 ms, as viewers show GIF frames of no delay.
class WebpWriter {
  public:
    // Writes to path on finish; messages give name.
    WebpWriter(const std::string& path, const std::string& name, int32_t width, int32_t height,
               const WebpOptions& options);
    ~WebpWriter();
    WebpWriter(const WebpWriter&) = delete;
    WebpWriter& operator=(const WebpWriter&) = delete;

    void add(const IndexedImage& page, uint32_t delayMs);
    // Encodes the last frame and writes the file; it is complete only after this.
    void finish();

    const FrameFolder& frames() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli
