// Progress of the filter on standard error: a bar when it is a terminal, lines when asked for elsewhere.
#pragma once
#include <cstdint>

#include "app/command_line.h"

namespace app {

class ProgressBar {
public:
    explicit ProgressBar(ProgressMode mode);
    ~ProgressBar();
    void update(std::int32_t done, std::int32_t total);
    void finish();

private:
    bool terminal_ = false;
    bool lines_ = false;
    bool drawn_ = false;
    int lastPercent_ = -1;
};

}  // namespace app
