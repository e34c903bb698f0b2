/*
 * Draws a one-line progress bar on standard error, each time over the last one by a carriage
 * return. advance() counts a unit and decides whether to draw; finish() wipes the bar and turns
 * drawing off, so the destructor's second call prints nothing.
 */
#include "host/cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

std::chrono::milliseconds DelayBeforeShowing() {
    const char* setting = std::getenv("FLIC_PROGRESS_AFTER_MS");
    return std::chrono::milliseconds(setting != nullptr ? std::atol(setting) : 1000);
}

constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string label, int total)
    : label_(std::move(label)),
      total_(total),
      enabled_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      delay_(DelayBeforeShowing()) {}

Progress::~Progress() {
    finish();
}

void Progress::finish() {
    // Beyond label and bar, 24 columns cover 5 of spaces, brackets and slash, and 19 digits of the
    // two counts.
    if (shown_) std::fprintf(stderr, "\r%*s\r", int(label_.size()) + kBarWidth + 24, "");
    shown_ = false;
    enabled_ = false;
}

void Progress::advance() {
    ++done_;
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (now - start_ < delay_) return;
    // Redraw a few times a second; the last unit is always drawn.
    if (shown_ && done_ < total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    draw();
}

void Progress::draw() {
    // 5 of 20 gives 5 * 30 / 20 = 7 marks; a total of 0 gives a full bar rather than a division by
    // zero.
    int filled = total_ > 0 ? done_ * kBarWidth / total_ : kBarWidth;
    std::string bar(size_t(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(stderr, "\r%s [%s] %d/%d", label_.c_str(), bar.c_str(), done_, total_);
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace cli
