// The render entry points: the final render into the host's image, the dialog's preview and a render into
// an image of the image store. All run on the main thread and reach the host only through RenderHost.
#pragma once
#include <functional>

#include "engine/pattern_state.h"
#include "image/pixel_rect.h"
#include "render/render_host.h"
#include "render/tile_job.h"

struct TiledImage;

// The rectangle being rendered, in the target's coordinates; each entry point sets it and restores it.
PixelRect renderArea();

// The whole filter rectangle into the host's image (renderTarget 0). state receives the prepared engine.
TileJobReport renderToHost(RenderHost& host, PatternState& state);

// The preview's rectangle at previewScale and the view origin into its buffer (renderTarget 1).
TileJobReport renderToPreviewBuffer(RenderHost& host, PatternState& state);

// Fills level 0 of image from the host's source, then renders over all of it in place (renderTarget 2).
// keepGoing, when given, is asked as tiles finish; a false answer stops the render (report.stopped) and
// leaves the image part rendered.
TileJobReport renderToImage(RenderHost& host, PatternState& state, TiledImage& image,
                            const std::function<bool()>& keepGoing = {});
