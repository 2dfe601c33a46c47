// The module's records the dialog edits, handed to the controller by reference, and an image the dialog
// allocates for itself.
#pragma once
#include <cstdint>

#include "dialog/undo.h"
#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "settings/settings.h"

// The preview's fields of PluginGlobals, by reference, so that each keeps its one home in the module's record.
struct PreviewRecords {
    PixelRect& previewRect;
    std::uint8_t*& previewBuffer;
    std::int32_t& previewWidth;
    std::int32_t& previewHeight;
    std::int32_t& previewPlaneSize;
    std::int32_t& previewPlanes;
    PixelRect& previewArea;
    std::int32_t& fitScale;
    std::int32_t& effectiveFitScale;
};

// Everything of the module's state the dialog edits: the ParameterBlock (Settings, previewScale, the view
// origin, renderTarget), the preview fields of PluginGlobals, and the undo marks with their two records.
struct DialogRecords {
    ParameterBlock& parameters;
    PreviewRecords preview;
    UndoSlots& undoSlots;
    Settings (&undoSnapshots)[2];
    // The 128 x 128 picture preset files carry (nullptr when the module has none), and how the pyramids of
    // the pictures read and written are built.
    TiledImage* presetThumbnail = nullptr;
    PyramidStepRunner pyramidSteps = runPyramidStepsInOrder;
    // The memory dots' records of PluginGlobals: the 25 dotPersistent flags of the memory-dot map and the
    // 88 x 88 Rgba8 picture of the thumbnail well. Without them the controller keeps its own, so that the
    // dots work (all temporary) for a caller that has none.
    std::int32_t* dotPersistent = nullptr;
    TiledImage* wellImage = nullptr;
};

// A TiledImage the dialog allocates for itself and releases with it.
struct OwnedImage {
    TiledImage image;
    OwnedImage() = default;
    ~OwnedImage() { releaseTiledImage(image); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
};
