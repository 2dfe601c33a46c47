// The bench case batch: a folder of pictures through `prismatoria batch`, through a shell loop of
// `prismatoria apply`, and picture by picture on one thread in this process, in one run.
#pragma once
#include <optional>
#include <string>

struct BatchFigures {
    int pictures = 0;
    int processors = 0;
    double batchSeconds = 0;      // prismatoria batch over the folder (the median of three runs)
    double loopSeconds = 0;       // a shell loop of prismatoria apply over the same files
    double oneThreadSeconds = 0;  // the sum of each picture's read + render + write on one thread
    double readSeconds = 0, renderSeconds = 0, writeSeconds = 0;  // its parts
    bool identical = false;                                       // the batch's outputs are the loop's, byte for byte
};

// Runs the case on count pictures of width x height PNG; nullopt (with the reason on standard error) when the
// program or the module cannot be found or a run fails.
std::optional<BatchFigures> measureBatchCase(int count, int width, int height);
