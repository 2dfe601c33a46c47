// The plug-in's own files in the working-file folder: cached last-used settings, the memory-dot map,
// the memory-dot files and the two undo files. All but the map are preset files.
#pragma once
#include <cstdint>

#include "files/preset_file.h"
#include "io/file_io.h"
#include "settings/settings.h"

inline constexpr int kScratchDotIndex = kMemoryDotCount;  // the scratch copy kept during batches, after the dots
inline constexpr int kUndoSlotCount = 2;
inline constexpr std::int32_t kDotMapFormat = 200;
inline constexpr std::int32_t kDotMapLength = 4 + 4 * kMemoryDotCount;
inline constexpr char kCachedSettingsName[] = "Prismatoria cached settings D";
inline constexpr char kDotMapName[] = "Prismatoria memdot map 3";

// Through a temporary file: a failed write leaves the older file as it was.
FileResult writeCachedSettings(Settings& settings, const TiledImage& thumbnail,
                               const PyramidStepRunner& run = runPyramidStepsInOrder);
// kFileCannotOpen when there is no file; kFileReadFailed, with the settings and the thumbnail unchanged,
// when the reader refuses it as it refuses every preset (empty, no preset, cut short, a value outside its
// range: readPresetFile); report (optional) says why.
FileResult readCachedSettings(Settings& settings, TiledImage& thumbnail, bool* pictureTaken = nullptr,
                              const PyramidStepRunner& run = runPyramidStepsInOrder,
                              PresetReadReport* report = nullptr);

// The map: format 200, then one flag per slot, written as 1 for a permanent slot and 0 otherwise. A map
// that already holds these bytes is not written again.
FileResult writeDotMap(const std::int32_t (&dotPersistent)[kMemoryDotCount]);
// Clears all 25 flags, then takes those the file holds (a short file fills only its own).
FileResult readDotMap(std::int32_t (&dotPersistent)[kMemoryDotCount]);

// "Prismatoria A memory dot N.sa9" in the working folder for N in 0..25; an empty path otherwise.
FileRef dotFilePath(int index);

// "Prismatoria undo 0" and "Prismatoria undo 1"; other slots give kFileCannotOpen.
FileRef undoFilePath(int slot);
FileResult writeUndoFile(int slot, Settings& settings, const TiledImage& thumbnail,
                         const PyramidStepRunner& run = runPyramidStepsInOrder);
FileResult readUndoFile(int slot, Settings& settings, TiledImage& thumbnail, bool* pictureTaken = nullptr,
                        const PyramidStepRunner& run = runPyramidStepsInOrder);
