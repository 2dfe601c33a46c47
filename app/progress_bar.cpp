// The progress bar: redrawn in place with a carriage return; nothing at all unless there is a terminal or --progress.
#include "app/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace app {

ProgressBar::ProgressBar(ProgressMode mode)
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
    if ((!terminal_ && !lines_) || total <= 0)
        return;
    const std::int64_t clamped = done < 0 ? 0 : done > total ? total : done;
    const int percent = static_cast<int>(clamped * 100 / total);
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    if (lines_) {
        std::fprintf(stderr, "progress: %d%%\n", percent);
        return;
    }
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
