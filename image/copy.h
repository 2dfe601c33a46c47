// Transfer of one TiledImage into another of the same or a different size, through filtered sampling.
#pragma once
#include <cstdint>

#include "image/pyramid.h"
#include "image/tiled_image.h"

// Copies the pixels of the intersection of the two level rectangles; nothing unless the formats are equal.
void copyLevelPixels(const TiledImage& source, std::int32_t sourceLevel, TiledImage& destination,
                     std::int32_t destinationLevel);
// The same pixel by pixel through the normalized accessors; copyLevelPixels equals it bit for bit.
void copyLevelPixelsByPixel(const TiledImage& source, std::int32_t sourceLevel, TiledImage& destination,
                            std::int32_t destinationLevel);

// Makes level 0 of the destination show the source (resampled when the sizes differ), then rebuilds the
// destination's pyramid with run.
void copyImage(const TiledImage& source, TiledImage& destination,
               const PyramidStepRunner& run = runPyramidStepsInOrder);
