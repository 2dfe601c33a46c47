// The host's own PNG writer: rows filtered and deflated in bands on all processors, joined into one stream.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostkit/image.h"

namespace hostkit {

// libdeflate's levels 0 (stored) to 9: the default makes files about 3 % larger than the library writer's
// level 6 on a rendered photograph; level 1 writes them about a quarter faster and about 9 % larger.
constexpr int kDefaultPngCompression = 4;

// The band index: an ancillary, private chunk, unsafe to copy (it describes the image data chunks), before
// the image data of a picture written in more than one band. Its data are the rows per band and the number of
// bands, 32-bit big-endian. Each IDAT chunk then holds one band: the filtered bytes of its rows deflated
// apart from the others (the first also holds the zlib header, the last the Adler-32), the first row
// filtered with None or Sub.
constexpr char kPngBandIndexChunk[5] = "bdIX";
constexpr std::size_t kPngBandIndexBytes = 8;

// A chunk other than IHDR, IDAT and IEND, written as it is.
struct PngChunk {
    std::array<char, 4> type{};
    std::vector<std::uint8_t> data;
};

// Chunks that go between IHDR and the image data, and those that go after it.
struct PngExtraChunks {
    std::vector<PngChunk> beforeImage;
    std::vector<PngChunk> afterImage;
};

struct PngWriteOptions {
    int compression = kDefaultPngCompression;  // 0..9
    int threads = 0;                           // at most this many workers; 0 for every processor
};

// Whether the writer covers the image: grey or RGB, with or without alpha, 8 or 16 bits, not empty.
bool pngWriterCovers(const HostImage& image);

// Encodes the image (16-bit samples on the 0..32768 scale) as a whole PNG file, handing its bytes to sink in
// order. The bytes depend on the image, the chunks and the level, never on the number of threads. Throws
// std::invalid_argument for an image the writer does not cover; lets exceptions from sink through.
void encodePng(const HostImage& image, const PngExtraChunks& chunks, const PngWriteOptions& options,
               const std::function<void(const std::uint8_t* data, std::size_t size)>& sink);

// Splits a whole PNG file into its chunks, checking signature, lengths and CRCs; throws std::runtime_error.
std::vector<PngChunk> splitPngChunks(const std::uint8_t* data, std::size_t size);

// The chunks of a whole PNG file other than IHDR, IDAT and IEND, as they stand before and after its pixels;
// false when the file does not split.
bool splitExtraChunks(const std::vector<std::uint8_t>& png, PngExtraChunks& chunks);

}  // namespace hostkit
