// The two gallery flows (a folder of presets, the memory dots), the pictures they write, the sorted
// folder listing they walk and the hand-over of the finished page to the system's browser.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "files/gallery_page.h"
#include "files/psd_export.h"
#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "settings/settings.h"

inline constexpr int kGalleryJpegQuality = 80;
inline constexpr int kPresetCellSide = 88;
inline constexpr int kMemoryDotPictureSide = 300;

// Encodes level 0 of an image as a JPEG at quality 80 with the host's profile and the export
// metadata (the software block and the IPTC record without further keywords) and writes it to path
// through a temporary file beside it, so an older picture is replaced only by a whole new one. False when
// the stream could not be made or the file not written.
bool writeGalleryPicture(const TiledImage& image, const std::string& path, std::span<const std::uint8_t> iccProfile);

// The size of a memory dot's picture: the filter rectangle scaled so that its larger side is 300,
// each side at least 1.
PsdSize memoryDotPictureSize(std::int32_t filterWidth, std::int32_t filterHeight);

struct GalleryReport {
    FileResult result = kFileOk;  // the page's open or write error (also when a picture was not written), or 0
    bool busy = false;            // a presets page was already being written; nothing was done
    int cells = 0;
    int picturesWritten = 0;
    bool browserStarted = false;
    // Memory dots whose files could not be read, with the reason; they are left off the page.
    struct LeftOff {
        int dot;          // the number shown, slot + 1
        std::string why;  // "no such file", "the file is empty", ...
        bool operator==(const LeftOff&) const = default;
    };
    std::vector<LeftOff> dotsLeftOff;
};

// The dots a memory-dots page left off, grouped by reason in order of their numbers:
// "dot 3, dot 7 (no such file); dot 4 (the file is empty)". Empty when none was left off.
std::string dotsLeftOffText(const GalleryReport& report);

// Reads one preset file's picture into the 128 x 128 preset thumbnail: clearThumbnail, then
// readPresetFile in mode ThumbnailOnly. The thumbnail keeps the grey ramp when the file has no picture.
using PresetThumbnailReader = std::function<void(const std::string& presetPath, TiledImage& thumbnail)>;

struct PresetsPageRequest {
    std::string sourceFolder;  // the folder of presets ("/" is added when missing)
    std::string pagePath;
    std::span<const std::uint8_t> iccProfile;  // the host's profile, or empty
    bool openBrowser = true;
};

// The presets page: one 88 x 88 cell per ".sa9" entry of the folder (any case, folders skipped), in
// sorted order, each with its thumbnail written as web_images/<cleaned base name>.jpg.
GalleryReport exportPresetsPage(const PresetsPageRequest& request, TiledImage& presetThumbnail,
                                const PresetThumbnailReader& readThumbnail);

// What the memory-dots page needs of the memory dots and the settings files.
struct MemoryDotStore {
    std::function<bool(int slot)> holdsSettings;  // dotState 1 or 2
    std::function<void()> saveScratch;            // the current Settings as the scratch dot file (index 25)
    // slot's dot file into Settings; when it is refused, Settings stay as they were and the answer says
    // why ("no such file", "the file is empty"); empty when the settings were loaded.
    std::function<std::string(int slot)> loadSlot;
    std::function<void()> restoreScratch;  // the scratch dot file back into Settings
};

struct MemoryDotsPageRequest {
    std::string pagePath;
    std::int32_t filterWidth = 0;  // the host's filter rectangle
    std::int32_t filterHeight = 0;
    PixelFormat format = PixelFormat::Rgba8;  // matching the host depth
    std::span<const std::uint8_t> iccProfile;
    ParameterBlock* block = nullptr;  // when given, its exportKind becomes 3 before each render
    bool openBrowser = true;
};

// The memory-dots page: for every slot that holds settings, the settings are swapped in around a
// render of the picture (exportKind 3, renderToImage through render) written as
// web_images/dot N.jpg, and a cell "dot N" of the picture's size. A slot whose file cannot be read
// gets no picture and no cell; the report names it.
GalleryReport exportMemoryDotsPage(const MemoryDotsPageRequest& request, const MemoryDotStore& store,
                                   const PsdRenderStep& render);

// The presets page's reader over preset files: clearThumbnail, then readPresetFile in ThumbnailOnly,
// with run building the pyramids.
PresetThumbnailReader presetFileThumbnailReader(const PyramidStepRunner& run = runPyramidStepsInOrder);

// The slots that would hold settings when the dialog opens: those the memory-dot map marks permanent.
std::array<bool, kMemoryDotCount> dotsHoldingSettingsFromMap();

// The memory dots as the working folder's dot files hold them. The live settings and the preset
// thumbnail go through the scratch dot file as the dialog does, and are also copied in memory so
// they come back exactly (the file keeps two decimals of the vectors and a JPEG of the picture).
struct MemoryDotFiles {
    Settings& live;
    TiledImage& thumbnail;
    std::array<bool, kMemoryDotCount> holds{};
    Settings saved{};
    TiledImage savedThumbnail;
    bool haveThumbnail = false;
    PyramidStepRunner run = runPyramidStepsInOrder;  // builds the pyramids of the pictures read and written

    MemoryDotFiles(Settings& settings, TiledImage& presetThumbnail, const std::array<bool, kMemoryDotCount>& slots)
        : live(settings), thumbnail(presetThumbnail), holds(slots)
    {
    }
    ~MemoryDotFiles();
};
// The store over files; it refers to files, which must outlive it.
MemoryDotStore memoryDotFileStore(MemoryDotFiles& files);

// The PSD export once its size and file are chosen: exportKind 6, renderTarget 2, previewScale 1,
// the PsdExportSpec from the ParameterBlock's psdWidth x psdHeight and the host depth, the keywords from its
// Settings, then writePsdFile.
FileResult exportPsd(ParameterBlock& block, std::int32_t hostBitsPerChannel, const char* path,
                     const PsdDocumentSources& sources);
