// The pattern's sampling frequency, from the zoom setting.
#pragma once
#include <cstdint>

// Pattern units per 1000 image pixels for zoom 0..100 (values outside are clamped).
std::int32_t zoomSteps(std::int32_t zoom);

// Pattern units per rendered pixel: zoomSteps × 0.001 × previewScale.
float zoomFrequency(std::int32_t steps, std::int32_t previewScale);
