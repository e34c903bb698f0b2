/*
 * Counts units of work and redraws one terminal line over itself. Each advance decides under the
 * mutex whether a redraw is due, while stage only changes the label and raises the total for the
 * next one. Once finish has wiped the line, nothing more is drawn.
 */
#include "host/cli/files/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/cli/files/errors.h"

namespace cli {

namespace {

std::chrono::milliseconds DelayBeforeShowing() {
    // Text that is not a number reads as 0, which means no delay.
    const char* setting = std::getenv("FLIC_PROGRESS_AFTER_MS");
    return std::chrono::milliseconds(setting != nullptr ? std::atol(setting) : 1000);
}

constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string label, int total)
    : label_(std::move(label)),
      total_(total),
      enabled_(isatty(STDERR_FILENO) == 1 && !Quiet()),
      start_(Clock::now()),
      delay_(DelayBeforeShowing()) {}

Progress::~Progress() {
    finish();
}

void Progress::stage(std::string label, int moreWork) {
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = std::move(label);
    total_ += moreWork;
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pads an empty string to the widest line drawn, blanking it.
    if (shown_) std::fprintf(stderr, "\r%*s\r", int(drawnWidth_), "");
    shown_ = false;
    enabled_ = false;
}

void Progress::advance() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (now - start_ < delay_) return;
    // Redraw a few times a second; the last unit is always drawn.
    if (shown_ && done_ < total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    draw();
}

// The caller holds mutex_, which is not recursive, so this must not lock it.
void Progress::draw() {
    // Rounds down: 15 of 40 units fill 450 / 40 = 11 cells; a total of 0 gives a full bar.
    int filled = total_ > 0 ? done_ * kBarWidth / total_ : kBarWidth;
    std::string bar(size_t(filled), '#');
    bar.resize(kBarWidth, '.');
    std::string line =
        label_ + " [" + bar + "] " + std::to_string(done_) + "/" + std::to_string(total_);
    // Spaces clear what a longer label left.
    std::string padding(drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0, ' ');
    std::fprintf(stderr, "\r%s%s", line.c_str(), padding.c_str());
    std::fflush(stderr);
    drawnWidth_ = std::max(drawnWidth_, line.size());
    shown_ = true;
}

}  // namespace cli
