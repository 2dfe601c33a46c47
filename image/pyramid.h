// The pyramid build: levels 1..maxLevel of a TiledImage reduced from level 0, one 256 x 256 step at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image/pixel_rect.h"
#include "image/tiled_image.h"

inline constexpr std::int32_t kPyramidTileSize = 256;

// One independent piece of a level's build: the pixels of level + 1 inside rect, computed from level.
struct PyramidStep {
    TiledImage* image;
    std::int32_t level;
    PixelRect rect;
};

// Runs every step of one level, in any order and on any threads, and returns when all are done.
using PyramidStepRunner = std::function<void(std::span<const PyramidStep>)>;

// Computes the pixels of level L + 1 inside rect (limited to that level) from level L with the 6 x 6 kernel.
void reduceLevel(TiledImage& image, std::int32_t level, PixelRect rect);
// The same with every tap read through the clamped accessor; reduceLevel equals it bit for bit.
void reduceLevelClamped(TiledImage& image, std::int32_t level, PixelRect rect);

void runPyramidStep(const PyramidStep& step);
// The default runner: every step in list order on the calling thread.
void runPyramidStepsInOrder(std::span<const PyramidStep> steps);

// The 256 x 256 pieces of level L + 1, row by row from the top, each row from left to right.
std::vector<PyramidStep> pyramidSteps(TiledImage& image, std::int32_t level);

// Fills levels 1..maxLevel from level 0, each level from the finished one before it.
void buildPyramid(TiledImage& image, const PyramidStepRunner& run = runPyramidStepsInOrder);
