// The render entry points: the final render into the host's image, the dialog's preview, a render into an
// image of the image store, and the unfiltered preview source. All run on the main thread.
#pragma once
#include "engine/pattern_state.h"
#include "host/plugin_globals.h"
#include "image/pixel_rect.h"
#include "render/tile_job.h"

struct TiledImage;

// The rectangle being rendered, in the target's coordinates; each entry point sets it and restores it.
PixelRect renderArea();

// The whole filter rectangle into the host's image (renderTarget 0). state receives the prepared engine.
TileJobReport renderToHost(HostCall& call, PatternState& state);

// previewRect at previewScale and the view origin into previewBuffer (renderTarget 1).
TileJobReport renderToPreviewBuffer(HostCall& call, PatternState& state);

// Fills level 0 of image from the host's source, then renders over all of it in place (renderTarget 2).
TileJobReport renderToImage(HostCall& call, PatternState& state, TiledImage& image);

// previewBuffer filled with the unfiltered source of previewRect, converted to 8 bits.
void fetchPreviewSource(HostCall& call);

// previewRect for reduction z: the filter rectangle divided by z, shrunk to the size of previewArea with its
// top-left corner kept; z becomes 1 when the host lacks reduced previews.
void setPreviewRect(HostCall& call, std::int32_t z);
