// The progress bar: redrawn in place with a carriage return; nothing at all unless there is a terminal or --progress.
#include "app/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace app {

namespace {

// Without a terminal each line stays in a log, so only every quarter is printed.
constexpr int kLineStep = 25;

}  // namespace

ProgressBar::ProgressBar(ProgressMode mode, int workShare) : workShare_(std::clamp(workShare, 0, 100))
{
    const bool tty = isatty(STDERR_FILENO) == 1;
    terminal_ = tty && mode != ProgressMode::Never;
    lines_ = !tty && mode == ProgressMode::Always;
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update(std::int32_t done, std::int32_t total)
{
    if (total <= 0)
        return;
    const std::int64_t clamped = std::clamp<std::int64_t>(done, 0, total);
    show(static_cast<int>(clamped * workShare_ / total));
}

void ProgressBar::complete()
{
    show(100);
    finish();
}

void ProgressBar::show(int percent)
{
    if ((!terminal_ && !lines_) || percent <= lastPercent_)
        return;
    if (lines_) {
        const int step = percent / kLineStep * kLineStep;
        if (step > 0 && step > lastPercent_) {
            std::fprintf(stderr, "progress: %d%%\n", step);
            lastPercent_ = step;
        }
        return;
    }
    lastPercent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish()
{
    if (drawn_)
        std::fputc('\n', stderr);
    drawn_ = false;
}

}  // namespace app
