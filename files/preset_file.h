// Preset files (".sa9"): one Settings record and a thumbnail picture, all integers big-endian.
// The same format stores memory dots, the cached last-used settings and the undo files.
#pragma once
#include <cstdint>

#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "io/file_io.h"
#include "settings/settings.h"
#include "settings/settings_ops.h"

inline constexpr std::int32_t kPresetFormat = 200;
inline constexpr std::int32_t kPresetFormatWithColours = 190;
inline constexpr std::int32_t kPresetFormatWithThumbnail = 200;
inline constexpr std::int32_t kPresetThumbnailSide = 128;
inline constexpr std::int32_t kPresetThumbnailReadBuffer = 49152;  // largest stored stream the reader decodes
inline constexpr std::int32_t kPresetPictureSkip = 12288;          // 64 x 64 x 3
inline constexpr char kPresetExtension[] = ".sa9";

enum class PresetReadMode {
    LoadAll,        // settings fields into the live Settings, pictures into the thumbnail
    ThumbnailOnly,  // settings fields read and discarded
};

// Allocates an initialised record as the 128 x 128 Rgba8 preset thumbnail and clears it.
bool allocatePresetThumbnail(TiledImage& thumbnail);

// The vertical ramp of a preset without picture: row y gets grey 255 - y, alpha 255.
void clearThumbnail(TiledImage& thumbnail);

// Writes settings (settingsVersion becomes 200) and the thumbnail; a thumbnail without storage is
// stored as absent. The file is replaced as a whole: if anything cannot be written the old file
// stays as it was. run builds the pyramids of the working images. Returns 0, kFileCannotOpen, or
// kFileWriteFailed.
FileResult writePresetFile(const char* path, Settings& settings, const TiledImage& thumbnail,
                           const PyramidStepRunner& run = runPyramidStepsInOrder);

// What a read found, for callers that tell the user about damaged files.
struct PresetReadReport {
    bool settingsComplete = false;   // every settings field up to the seed was there
    bool thumbnailComplete = false;  // the thumbnail block its format number promises was there whole
    bool thumbnailDecoded = true;    // false when a stored stream could not be used or decoded
};

// Reads a preset file. Fields the file does not hold keep their values; a picture that cannot be
// read or decoded leaves the thumbnail as it was. pictureTaken (optional) tells whether the
// thumbnail was replaced; report (optional) what was missing. run builds the pyramids of the
// working images. Returns kFileCannotOpen when the file cannot be opened, else 0.
FileResult readPresetFile(const char* path, PresetReadMode mode, Settings& settings, TiledImage& thumbnail,
                          bool* pictureTaken = nullptr, const PyramidStepRunner& run = runPyramidStepsInOrder,
                          PresetReadReport* report = nullptr);

// The dialog's preview picture: 8-bit planes one after another, each width x height bytes; one plane
// is grey, three or more are red, green and blue.
struct PreviewPicture {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t planes = 0;
};

// Refreshes the thumbnail from the centred square of the preview picture, resampled to 128 x 128;
// does nothing when the thumbnail has no storage or there is no picture.
void captureThumbnail(const PreviewPicture& preview, TiledImage& thumbnail,
                      const PyramidStepRunner& run = runPyramidStepsInOrder);

// The proposed file name: "Prismatoria settings" for an empty name, cut at its last ".", then ".sa9".
void presetFileName(Settings& settings);
