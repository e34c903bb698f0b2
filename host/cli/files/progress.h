// One progress bar on standard error for a command that takes a while, over
// all of its stages (reading, colour reduction, writing): the label names the
// stage, the count goes on. It appears only when standard error is a
// terminal, and only once the command has run for about a second
// (FLIC_PROGRESS_AFTER_MS milliseconds when that is set), so quick commands
// and scripts see nothing.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace cli {

class Progress {
  public:
    explicit Progress(std::string label = "", int total = 0);
    ~Progress();  // clears the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The next stage, with the units of work it adds.
    void stage(std::string label, int moreWork);
    void advance();  // one unit of the work is done; any thread may say so
    void finish();   // clears the bar, before the command reports what it did

  private:
    using Clock = std::chrono::steady_clock;

    void draw();

    std::mutex mutex_;
    std::string label_;
    int total_;
    int done_ = 0;
    bool enabled_;
    bool shown_ = false;
    size_t drawnWidth_ = 0;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    Clock::duration delay_;
};

}  // namespace cli
