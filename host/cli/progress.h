// A progress bar on standard error for work that takes a while. It appears
// only when standard error is a terminal, and only once the work has run for
// about a second (FLIC_PROGRESS_AFTER_MS milliseconds when that is set), so
// quick commands and scripts see nothing.
#pragma once

#include <chrono>
#include <string>

namespace cli {

class Progress {
  public:
    Progress(std::string label, int total);
    ~Progress();  // clears the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance();  // one unit of the work is done
    void finish();   // clears the bar, before the command reports what it did

  private:
    using Clock = std::chrono::steady_clock;

    void draw();

    std::string label_;
    int total_;
    int done_ = 0;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    Clock::duration delay_;
};

}  // namespace cli
