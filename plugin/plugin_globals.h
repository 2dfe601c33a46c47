// The module's own host-held record (PluginGlobals), the working memory it points to, and the record of
// one selector call that the host services and the selector steps share.
#pragma once
#include <cstdint>
#include <type_traits>

#include "engine/pattern_state.h"
#include "image/pixel_rect.h"
#include "image/sampling.h"
#include "pluginapi/filter_record.h"
#include "settings/settings.h"
#include "settings/undo_slots.h"

struct TiledImage;

// The engine's working memory, allocated at Start and released at Finish or when a Start fails or is
// cancelled. The pattern tables of the engine and the engine's other working data are members of it too.
struct EngineBlock {
    PatternState pattern;       // the seeded tables and derived values of the running render
    Settings undoSnapshots[2];  // the storage of the two undo slots
    SamplingTable sampling;     // the resampling weights every image of the run refers to
};

// Lives in a host handle between selector calls, so it holds only plain values and pointers into memory
// that the module owns.
struct PluginGlobals {
    bool showDialog;       // the start selector opens the dialog
    bool firstInvocation;  // the next start resets the PSD export size choice

    EngineBlock* engineMemory;
    TiledImage* wellImage;        // the thumbnail well's picture, 88 x 88 RGBA8
    TiledImage* presetThumbnail;  // the 128 x 128 picture that preset files carry

    PixelRect previewRect;        // the part of the image the preview shows, in reduced coordinates
    std::uint8_t* previewBuffer;  // 8-bit, one plane after another
    std::int32_t previewWidth;
    std::int32_t previewHeight;
    std::int32_t previewPlaneSize;
    std::int32_t previewPlanes;

    UndoSlots undoSlots;  // the marks of the two snapshots in engineMemory

    PixelRect previewArea;
    std::int32_t fitScale;
    std::int32_t effectiveFitScale;

    PixelRect filterRectAtPrepare;  // the export size unless a custom one applies

    std::int32_t dotPersistent[kMemoryDotCount];  // the memory-dot map: slots that survive to the next run
    bool dotMapRead;  // the map was read at this Start, so writing it back keeps what it held
};

static_assert(std::is_trivially_copyable_v<PluginGlobals>, "the host may move the handle's bytes");
static_assert(std::is_trivially_copyable_v<ParameterBlock>, "the host may move the handle's bytes");

// Everything one selector call works with: the host's record, the two locked records (nullptr until
// locked) and the result code the host reads after the call.
struct HostCall {
    FilterRecord* record = nullptr;
    ParameterBlock* parameters = nullptr;
    PluginGlobals* globals = nullptr;
    std::intptr_t* data = nullptr;  // the host's slot for the PluginGlobals handle
    int16* result = nullptr;

    OSErr error() const { return *result; }
    void fail(OSErr code) const { *result = code; }
    bool ok() const { return *result == noErr; }
};
