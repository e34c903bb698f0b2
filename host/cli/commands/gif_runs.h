// to-gif on every core: the pages asked for are read in runs, each on a
// thread of its own through a reader of its own, once to count their colours
// and once more to code the frames that start in them. The module draws each
// page from the one before, so a run costs one frame a page once its first is
// drawn, and its pages' own work (row delivery, colour counts, coding) is
// spread over the threads. Every frame is coded as GifWriter codes it, so the
// file is the same on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands/command_files.h"
#include "host/cli/files/progress.h"
#include "host/cli/formats/gif_io.h"
#include "host/cli/formats/reshape.h"
#include "host/cli/pages/animation.h"
#include "host/module_loader.h"

namespace cli {

class RunThreads;

class GifRuns {
  public:
    // For pages in ascending order (repeats and all) without a transparent
    // index: only then does a frame depend on no more than the page before it.
    static bool Suit(const std::vector<int32_t>& pages, const GifOptions& options);

    // Pages of reader's file, each shaped by reshape; messages name path.
    GifRuns(const FilterModule& module, AnimationReader& reader, const std::vector<int32_t>& pages,
            const Reshape& reshape);
    ~GifRuns();
    GifRuns(const GifRuns&) = delete;
    GifRuns& operator=(const GifRuns&) = delete;

    // Reads every page, counting its colours into colours (a unit of
    // progress each), and ends the reading as ReadPagesInOrder does (damage,
    // salvage, a changed file).
    PagesRead count(GifColourCount& colours, bool salvage, Progress& progress);

    // Whether the frames can be coded in runs: when no page lasts under 20 ms,
    // no frame takes in pages that show something else.
    bool foldable() const;

    // Writes the pages counted as a GIF file at path, each frame coded a unit
    // of progress.
    void write(const std::string& path, const GifLayout& layout, Progress& progress);

    // Pages written, the frames they became and the longest delay asked for.
    size_t pages() const { return read_; }
    size_t frames() const { return frames_.size(); }
    uint32_t longestMs() const { return longestMs_; }

  private:
    struct Run {
        size_t first = 0, end = 0;  // indices into pages
    };
    struct Frame {
        size_t index = 0;  // of its first page
        int64_t startMs = 0, endMs = 0;
    };

    void fold();

    const FilterModule& module_;
    AnimationReader& reader_;
    const std::vector<int32_t>& pages_;
    Reshape reshape_;
    std::vector<Run> runs_;
    std::vector<std::unique_ptr<AnimationReader>> readers_;  // one a run
    std::unique_ptr<RunThreads> threads_;                    // one a run
    std::vector<uint8_t> changed_;  // whether each page shows something new
    std::vector<uint32_t> delays_;  // of each page, as the module stores them
    size_t read_ = 0;               // pages read
    std::vector<Frame> frames_;
    uint32_t longestMs_ = 0;
};

}  // namespace cli
