// Progress of a command on standard error: a bar when it is a terminal, a few lines when asked for elsewhere.
#pragma once
#include <cstdint>

#include "app/command_line.h"

namespace app {

class ProgressBar {
public:
    // The filter's reports fill the first workShare percent; complete() draws the rest once the file is
    // written, so that 100 % means the output is in place.
    explicit ProgressBar(ProgressMode mode, int workShare = 100);
    ~ProgressBar();
    void update(std::int32_t done, std::int32_t total);
    // The whole job is done: 100 %, then the line ends.
    void complete();
    // Ends the bar's line where it stands (after a failure).
    void finish();

private:
    void show(int percent);

    bool terminal_ = false;
    bool lines_ = false;
    bool drawn_ = false;
    int workShare_ = 100;
    int lastPercent_ = -1;
};

}  // namespace app
