// Filling level 0 of a TiledImage from the host's source image, tile by tile through advanceState.
#pragma once
#include "plugin/plugin_globals.h"
#include "render/stop_question.h"

struct TiledImage;

// Requests each level-0 tile at its own coordinates (input only) and converts it into the image's format;
// stops at the first host error, which stays in the call's result. The image's format must match the host
// depth (8-bit and Rgba8, 16-bit and Rgba16, 32-bit and RgbaFloat); with any other pairing nothing is read.
// stop, when given, is asked before each tile; a no leaves the remaining tiles as they were.
void loadFromHost(HostCall& call, TiledImage& image, StopQuestion* stop = nullptr);
