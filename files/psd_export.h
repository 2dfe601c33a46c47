// The layered PSD document of an export: its description, keywords, size choice and the writer.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "files/iptc_block.h"
#include "image/tiled_image.h"
#include "io/file_io.h"
#include "settings/settings.h"

inline constexpr std::int32_t kPsdExportKind = 6;
inline constexpr std::int32_t kGalleryExportKind = 3;
inline constexpr std::int32_t kPsdMinimumSide = 2;
inline constexpr std::int32_t kPsdMaximumSide = 30000;

// Results of writePsdFile beyond the file primitives' codes.
inline constexpr FileResult kPsdOutOfMemory = -108;     // the working image could not be allocated
inline constexpr FileResult kPsdUnsupportedSize = -50;  // a side outside 1..30000, or section lengths past 32 bits
inline constexpr FileResult kPsdStopped = -128;         // keepGoing answered false; the file is incomplete

// The most pixels a document of the depth holds: the layer section's length is a 32-bit field, so at 2
// and 4 bytes per channel not every pair of sides up to kPsdMaximumSide fits.
std::int64_t psdMaximumPixels(std::int32_t depthBytes);

// Whether a document of width x height at the depth can be written: each side 1..kPsdMaximumSide and the
// pixels within psdMaximumPixels.
bool psdSizeFits(std::int32_t width, std::int32_t height, std::int32_t depthBytes);

// Why a size does not fit, in one sentence naming the limit of that depth ("a 16-bit PSD document holds
// at most ... pixels (23170 x 23170); 30000 x 30000 is 900000000").
std::string psdSizeRefusal(std::int32_t width, std::int32_t height, std::int32_t depthBytes);

// One export: size, depth and the keywords of its IPTC record.
struct PsdExportSpec {
    std::int32_t channelMode = 4;  // red, green, blue and transparency
    std::int32_t layerCount = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t firstLayer = 1;
    std::int32_t exportKind = kPsdExportKind;
    std::int32_t depthBytes = 1;  // 1, 2 or 4 (float) bytes per channel
    std::vector<std::string> keywords;
};

// Bytes per channel for a host depth in bits: 2 for 16, 4 for 32, 1 for anything else.
std::int32_t psdDepthBytes(std::int32_t hostBitsPerChannel);

// The working image's format for a depth: Rgba8, Rgba16 or RgbaFloat.
PixelFormat psdPixelFormat(std::int32_t depthBytes);

// The PsdExportSpec of a PSD export at the ParameterBlock's chosen size (psdWidth x psdHeight), without keywords.
PsdExportSpec makePsdExportSpec(const ParameterBlock& block, std::int32_t hostBitsPerChannel);

// Fills spec.keywords from the settings: "HDR" and "high dynamic range" at 4 bytes per channel, the
// shape's name, "stripe_a".."stripe_d", "merge_1".."merge_4", and the glue mode's name unless it is 1.
void buildPsdKeywords(PsdExportSpec& spec, const Settings& settings);

// The export size choices of the size dialog: 1 same size as input, 2 same proportions as input (the
// height follows the given width, H0 x width / W0), 3 custom; each side is then clamped to 2..30000.
// Any other mode counts as 1.
struct PsdSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
PsdSize choosePsdSize(std::int32_t sizeMode, std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t width,
                      std::int32_t height);

// Fills the working image (already allocated at the export size) with the rendered layer: the
// source mapped onto the export size and the pattern composited over it.
using PsdRenderStep = std::function<void(TiledImage& workingImage)>;

// Runs band(0) .. band(count - 1), each at most once and in any order or at the same time, and returns when
// all are done.
using PsdBandRunner = std::function<void(std::int32_t count, const std::function<void(std::int32_t)>& band)>;

// What the writer takes from the host and the build besides the PsdExportSpec.
struct PsdDocumentSources {
    PsdRenderStep render;                      // called once, just before the layer's channel data
    std::span<const std::uint8_t> iccProfile;  // the host document's profile; empty when it has none
    IptcDate date = utcDateToday();            // the IPTC "date created"
    // Told the work done so far out of the whole (the render counts as much as writing one plane), after the
    // render and after every 64 rows written; may be empty.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // Asked before the render and with every progress report; false stops the writing (may be empty).
    std::function<bool()> keepGoing;
    // Makes the bands of rows of the planes, for instance on worker threads; empty: one after another here.
    PsdBandRunner runBands;
};

// The fixed parts of the document, also used by the tests and by readers of the layout.
std::vector<std::uint8_t> psdHeader(const PsdExportSpec& spec);
std::vector<std::uint8_t> psdColourModeData(const PsdExportSpec& spec);
std::vector<std::uint8_t> psdImageResources(const PsdExportSpec& spec, std::span<const std::uint8_t> iccProfile,
                                            const IptcDate& date);
std::vector<std::uint8_t> psdLayerRecord(const PsdExportSpec& spec);

// Sample conversions of the writer.
std::uint16_t psdSample16(std::int32_t value);  // 0..32768 -> 0..65535 (32768 -> 65535, else 2 x v)
std::uint8_t psdComposite8(std::int32_t row, std::int32_t column, std::int32_t channel, std::int32_t alpha);
std::uint16_t psdComposite16(std::int32_t row, std::int32_t column, std::int32_t channel, std::int32_t alpha);

// Writes the whole document to path: allocates the working image, opens the file (an existing file is
// written from its start and cut after the last byte), renders the layer while writing it, closes the
// file and releases the image. Returns 0, the open error, kPsdOutOfMemory or kPsdUnsupportedSize (both
// before the file is opened), or the first write error (or kPsdStopped) after the file has been cut and
// closed.
FileResult writePsdFile(const char* path, const PsdExportSpec& spec, const PsdDocumentSources& sources);
