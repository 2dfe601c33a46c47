// Preset files (".sa9"): one Settings record and a thumbnail picture, all integers big-endian.
// The same format stores memory dots, the cached last-used settings and the undo files.
#pragma once
#include <cstdint>
#include <string>

#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "io/file_io.h"
#include "settings/parameters.h"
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

// Why a read refused a file. Every reader of stored settings follows one rule: a file that cannot be
// opened, is no preset file, ends before all its settings or holds a setting outside its range is
// refused, and a refused file changes neither the settings nor the thumbnail.
enum class PresetProblem : std::uint8_t {
    None,
    CannotOpen,  // missing, a folder, or not readable
    Empty,       // no bytes at all
    NotAPreset,  // it does not begin with a format number of this format
    EndsEarly,   // it ends before all its settings
    OutOfRange,  // a setting lies outside its range; field and value say which
};

// What a read found, for callers that tell the user about damaged files.
struct PresetReadReport {
    PresetProblem problem = PresetProblem::None;
    const ParameterInfo* field = nullptr;  // the first setting outside its range
    std::int32_t value = 0;                // its value in the file
    bool settingsComplete = false;         // every settings field up to the seed was there
    bool thumbnailComplete = false;        // the thumbnail block its format number promises was there whole
    bool thumbnailDecoded = true;          // false when a stored stream could not be used or decoded

    bool refused() const { return problem != PresetProblem::None; }
    // The settings were taken but the picture stored with them was missing or could not be decoded.
    bool thumbnailDamaged() const { return !refused() && (!thumbnailComplete || !thumbnailDecoded); }
};

// The format numbers a preset file can begin with: 200, or an older format down to 1. Anything else
// (the first bytes of an image, of a text, zeros) is no preset file.
inline constexpr std::int32_t kPresetFormatOldest = 1;

// Reads a preset file. A refused file (see PresetProblem) changes nothing and gives kFileCannotOpen when
// it cannot be opened, else kFileReadFailed. A picture that cannot be read or decoded leaves the
// thumbnail as it was and the settings are still taken. pictureTaken (optional) tells whether the
// thumbnail was replaced; report (optional) what was found. run builds the pyramids of the working
// images. Returns 0 when the settings were taken.
FileResult readPresetFile(const char* path, PresetReadMode mode, Settings& settings, TiledImage& thumbnail,
                          bool* pictureTaken = nullptr, const PyramidStepRunner& run = runPyramidStepsInOrder,
                          PresetReadReport* report = nullptr);

// Why a file was refused, in a few words: "no such file", "not a preset file", "the file is empty",
// "it ends before all its settings", "glue is 99, outside 1 to 62". Empty when it was not refused.
std::string presetProblemText(const PresetReadReport& report, const std::string& path);

// The same in fewer words, for lists of files on a status line: "cut short", "glue is 99", "empty".
std::string presetProblemBrief(const PresetReadReport& report, const std::string& path);

// The note for a preset whose settings were taken but whose picture was damaged.
inline constexpr char kPresetThumbnailDamaged[] = "its thumbnail is damaged";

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
