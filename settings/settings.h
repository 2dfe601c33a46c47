// The user-visible parameters of one pattern (Settings) and the host-held record around them.
#pragma once
#include <cstdint>

#include "image/pixel_rect.h"

// Cell shapes, numbered from 1 as the dialog, presets and scripts store them.
enum ShapeNumber : std::int32_t {
    kShapeCircles = 1,
    kShapeDiamonds = 2,
    kShapeSquares = 3,
    kShapeOctagons = 4,
    kShapeTVs = 5,
    kShapeFleurons = 6,
    kShapePoints = 7,
};

// Stripe kinds a..d, numbered from 1.
enum StripeKindNumber : std::int32_t {
    kStripeKindA = 1,
    kStripeKindB = 2,
    kStripeKindC = 3,
    kStripeKindD = 4,
};

inline constexpr int kSettingsNameCapacity = 260;  // 259 characters and the terminator
// The memory dots of the dialog: slots that each may hold a set of settings.
inline constexpr int kMemoryDotCount = 25;
inline constexpr std::int32_t kSettingsVersion = 200;

// Every field is a plain value so that a copy of the record is a copy of the pattern.
struct Settings {
    float auxVector1[3];
    float auxVector2[3];
    std::int32_t settingsVersion;
    std::int32_t overlap;
    std::int32_t glue;
    std::int32_t softness;
    // "Doublure" (a lining): how strongly a cell's tint shows through its stripe profile. The painted value
    // is divided by 1/3 + 2/3 * doublure / 100 (PatternParams::doublureScale), so 100 paints the tint as it
    // is and 0 three times as strong.
    std::int32_t doublure;
    std::int32_t color;
    std::int32_t zoom;
    std::int32_t complexity;
    std::int32_t hue;
    std::int32_t merge;
    std::uint16_t gradientColor1[3];
    std::uint16_t gradientColor2[3];
    std::int32_t stripeKind;
    std::int32_t shape;
    std::int32_t warping;
    std::int32_t randomSeed;
    std::int32_t stripes;
    char settingsName[kSettingsNameCapacity];
};

// Where rendered pixels go.
enum RenderTarget : std::int32_t {
    kTargetHost = 0,
    kTargetPreview = 1,
    kTargetImage = 2,
};

// The record the host keeps for the plug-in between runs: the live Settings and shared working state.
struct ParameterBlock {
    Settings settings;
    std::int32_t previewScale;  // image pixels per rendered pixel, at least 1
    std::int32_t renderTarget;  // a RenderTarget
    std::int32_t viewOriginX;   // image position of the rendered region's top-left corner
    std::int32_t viewOriginY;
    bool hostCanPreview;       // the host offers advanceState and displayPixels
    std::int32_t psdSizeMode;  // PSD export size choice
    std::int32_t psdWidth;
    std::int32_t psdHeight;
    std::int32_t exportKind;                 // the running export
    char lastFolder[kSettingsNameCapacity];  // folder last used by the settings-file dialogs
    char pageFolder[kSettingsNameCapacity];  // folder last used by the page and PSD save dialogs
    char pickFolder[kSettingsNameCapacity];  // folder of the last pick of a folder of presets
};
