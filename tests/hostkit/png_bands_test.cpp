// The PNG files cut into bands by the host's writer, read back on every processor, and streams that only
// look like it, which must read as any other file does.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/png_bands.h"
#include "hostkit/png_writer.h"
#include "hostkit/processors.h"
#include "tests/support/scratch_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

hostkit::HostImage picture(int width, int height, int planes, bool alpha, int depth, unsigned seed)
{
    hostkit::HostImage image;
    image.width = width;
    image.height = height;
    image.colourPlanes = planes;
    image.hasAlpha = alpha;
    image.depth = depth;
    image.samples.resize(image.rowBytes() * static_cast<std::size_t>(height));
    // Smooth shading with a little grain, as in a photograph: most rows are best filtered with Paeth, many
    // two in a row, the rest with the other filters.
    std::mt19937 random(seed);
    const std::size_t channels = static_cast<std::size_t>(planes + (alpha ? 1 : 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c) {
                const double shade = 0.5 + 0.4 * std::sin(x * 0.011 + static_cast<double>(c)) * std::cos(y * 0.007);
                const double v = shade + static_cast<double>(random() % 7) / 1000.0;
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
                if (depth == 8) {
                    image.samples[i] = static_cast<std::uint8_t>(v * 255);
                } else {
                    const std::uint16_t s = static_cast<std::uint16_t>(v * 32768);
                    std::memcpy(image.samples.data() + 2 * i, &s, 2);
                }
            }
    return image;
}

// The image data of a PNG: the stream the IDAT chunks make, where each chunk lies in it, and the index.
// Where one image data chunk's bytes lie in the stream the chunks make together.
struct ChunkSpan {
    std::size_t at = 0;
    std::size_t size = 0;
};

struct ImageData {
    Bytes stream;
    std::vector<ChunkSpan> chunks;
    std::uint32_t rowsPerBand = 0, bandCount = 0;
};

std::uint32_t big32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

ImageData imageDataOf(const Bytes& png)
{
    ImageData data;
    for (const hostkit::PngChunk& c : hostkit::splitPngChunks(png.data(), png.size())) {
        if (std::memcmp(c.type.data(), "IDAT", 4) == 0) {
            data.chunks.push_back({data.stream.size(), c.data.size()});
            data.stream.insert(data.stream.end(), c.data.begin(), c.data.end());
        } else if (std::memcmp(c.type.data(), hostkit::kPngBandIndexChunk, 4) == 0 && c.data.size() == 8) {
            data.rowsPerBand = big32(c.data.data());
            data.bandCount = big32(c.data.data() + 4);
        }
    }
    return data;
}

Bytes encoded(const hostkit::HostImage& image, int level = hostkit::kDefaultPngCompression)
{
    Bytes png;
    hostkit::PngWriteOptions options;
    options.compression = level;
    hostkit::encodePng(image, {}, options,
                       [&](const std::uint8_t* d, std::size_t n) { png.insert(png.end(), d, d + n); });
    return png;
}

// Runs the decoder over the image data as a reader would, chunk by chunk; the image's samples as it leaves them.
bool decodeBands(const ImageData& data, hostkit::HostImage& image)
{
    image.samples.clear();
    hostkit::PngBandDecoder decoder(data.rowsPerBand, data.bandCount, data.stream.size(), image);
    for (const ChunkSpan& c : data.chunks) {
        std::uint8_t* room = decoder.chunkRoom(c.size);
        if (room == nullptr)
            return decoder.finish(false);
        std::memcpy(room, data.stream.data() + c.at, c.size);
        decoder.chunkRead();
    }
    return decoder.finish(true);
}

// The samples as the file holds them (16-bit ones on the 0..65535 scale, in the host's order).
Bytes fileSamples(const hostkit::HostImage& image)
{
    if (image.depth == 8)
        return image.samples;
    Bytes out(image.samples.size());
    for (std::size_t i = 0; i < image.samples.size() / 2; ++i) {
        std::uint16_t v;
        std::memcpy(&v, image.samples.data() + 2 * i, 2);
        v = hostkit::hostToFile16(v);
        std::memcpy(out.data() + 2 * i, &v, 2);
    }
    return out;
}

TEST(PngBands, TheWritersBandsDecodeApartAsTheWholeStreamDoes)
{
    struct Case {
        int width, height, planes;
        bool alpha;
        int depth;
    } cases[] = {{301, 4001, 3, false, 8}, {700, 2001, 1, false, 8},  {257, 3000, 1, true, 8},
                 {129, 2500, 3, true, 8},  {300, 1999, 3, false, 16}, {1000, 700, 1, true, 16}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " planes " + std::to_string(c.planes) +
                     (c.alpha ? " alpha " : " ") + std::to_string(c.depth) + "-bit");
        const hostkit::HostImage image = picture(c.width, c.height, c.planes, c.alpha, c.depth, seed++);
        const ImageData data = imageDataOf(encoded(image));
        ASSERT_GT(data.bandCount, 2u);
        ASSERT_EQ(data.chunks.size(), data.bandCount);
        // Rows filtered with Paeth two in a row, which are undone together.
        Bytes filtered(static_cast<std::size_t>(c.height) * (image.rowBytes() + 1));
        uLongf size = static_cast<uLongf>(filtered.size());
        ASSERT_EQ(uncompress(filtered.data(), &size, data.stream.data(), static_cast<uLong>(data.stream.size())), Z_OK);
        int pairs = 0;
        for (int y = 0; y + 1 < c.height; ++y)
            pairs += filtered[static_cast<std::size_t>(y) * (image.rowBytes() + 1)] == 4 &&
                     filtered[static_cast<std::size_t>(y + 1) * (image.rowBytes() + 1)] == 4;
        EXPECT_GT(pairs, 10);
        // The last band is short in every case.
        ASSERT_NE(static_cast<std::uint32_t>(c.height) % data.rowsPerBand, 0u);
        for (int threads : {1, 0}) {
            hostkit::ScopedProcessorLimit limit(threads > 0 ? threads : hostkit::availableProcessors());
            hostkit::HostImage back = image;
            ASSERT_TRUE(decodeBands(data, back)) << threads << " threads";
            EXPECT_TRUE(back.samples == fileSamples(image)) << threads << " threads";
        }
    }
}

TEST(PngBands, EveryLevelMakesOneStreamThatZlibInflatesWhole)
{
    // Each band's stream ends wherever its last block happens to end in its last byte; many bands and every
    // level give every case of the joint.
    const hostkit::HostImage image = picture(301, 4001, 3, false, 8, 9);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const ImageData data = imageDataOf(encoded(image, level));
        Bytes inflated(image.samples.size() + static_cast<std::size_t>(image.height));
        uLongf size = static_cast<uLongf>(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &size, data.stream.data(), static_cast<uLong>(data.stream.size())), Z_OK);
        EXPECT_EQ(size, inflated.size());
        hostkit::HostImage back = image;
        EXPECT_TRUE(decodeBands(data, back));
        EXPECT_TRUE(back.samples == image.samples);
    }
}

// Deflates filtered bands into the image data of a PNG: each band on its own (as the writer does) or, with
// primed, with the bands before it in its window, as one stream cut at the bands' ends.
ImageData deflateBands(const std::vector<Bytes>& bands, std::uint32_t rowsPerBand, bool primed)
{
    ImageData data;
    data.rowsPerBand = rowsPerBand;
    data.bandCount = static_cast<std::uint32_t>(bands.size());
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    data.stream = {0x78, 0x9c};
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (!primed && b > 0)
            deflateReset(&z);
        const bool last = b + 1 == bands.size();
        Bytes out(deflateBound(&z, static_cast<uLong>(bands[b].size())) + 64);
        z.next_in = const_cast<Bytef*>(bands[b].data());
        z.avail_in = static_cast<uInt>(bands[b].size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_NE(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
        const std::size_t at = b == 0 ? 0 : data.stream.size();
        data.stream.insert(data.stream.end(), out.begin(), out.end() - z.avail_out);
        adler = adler32(adler, bands[b].data(), static_cast<uInt>(bands[b].size()));
        if (last)
            for (int shift = 24; shift >= 0; shift -= 8)
                data.stream.push_back(static_cast<std::uint8_t>(adler >> shift));
        data.chunks.push_back({at, data.stream.size() - at});
    }
    deflateEnd(&z);
    return data;
}

// The image data with its chunks' bytes changed by edit.
ImageData edited(const ImageData& data, const std::function<void(std::vector<Bytes>&)>& edit)
{
    std::vector<Bytes> chunks;
    for (const ChunkSpan& c : data.chunks)
        chunks.emplace_back(data.stream.begin() + static_cast<std::ptrdiff_t>(c.at),
                            data.stream.begin() + static_cast<std::ptrdiff_t>(c.at + c.size));
    edit(chunks);
    ImageData out = data;
    out.stream.clear();
    out.chunks.clear();
    for (const Bytes& c : chunks) {
        out.chunks.push_back({out.stream.size(), c.size()});
        out.stream.insert(out.stream.end(), c.begin(), c.end());
    }
    return out;
}

// A whole grey 8-bit PNG file around the image data, with the band index.
Bytes pngFile(int width, int height, const ImageData& data)
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto put = [&](const char* type, const Bytes& body) {
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<std::uint8_t>(body.size() >> shift));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        file.insert(file.end(), typed.begin(), typed.end());
        const uLong crc = crc32(0, typed.data(), static_cast<uInt>(typed.size()));
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<std::uint8_t>(crc >> shift));
    };
    const auto be32 = [](std::uint32_t v) {
        return Bytes{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    };
    Bytes ihdr = be32(static_cast<std::uint32_t>(width));
    const Bytes h = be32(static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    put("IHDR", ihdr);
    Bytes index = be32(data.rowsPerBand);
    const Bytes count = be32(data.bandCount);
    index.insert(index.end(), count.begin(), count.end());
    put(hostkit::kPngBandIndexChunk, index);
    for (const ChunkSpan& c : data.chunks)
        put("IDAT", Bytes(data.stream.begin() + static_cast<std::ptrdiff_t>(c.at),
                          data.stream.begin() + static_cast<std::ptrdiff_t>(c.at + c.size)));
    put("IEND", {});
    return file;
}

TEST(PngBands, StreamsThatDoNotHoldAsTheIndexSaysReadAsAnyOtherFile)
{
    // A grey picture of identical rows, so that a stream that may look back does so across every band.
    constexpr int kWidth = 200, kHeight = 60, kRows = 16;
    Bytes row(kWidth);
    for (int x = 0; x < kWidth; ++x)
        row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 7 % 251);
    Bytes pixels;
    for (int y = 0; y < kHeight; ++y)
        pixels.insert(pixels.end(), row.begin(), row.end());
    // Filtered bands: every row None, or with upFirst each band's first row Up (needing the row above).
    const auto bands = [&](bool upFirst) {
        std::vector<Bytes> out;
        for (int top = 0; top < kHeight; top += kRows) {
            Bytes band;
            for (int y = top; y < std::min(kHeight, top + kRows); ++y) {
                const bool up = upFirst && y == top && y > 0;
                band.push_back(up ? 2 : 0);
                for (int x = 0; x < kWidth; ++x)
                    band.push_back(up ? 0 : row[static_cast<std::size_t>(x)]);
            }
            out.push_back(band);
        }
        return out;
    };
    struct Case {
        const char* name;
        std::function<ImageData()> make;
        bool bandsHold;
    } cases[] = {
        {"bands apart", [&] { return deflateBands(bands(false), kRows, false); }, true},
        {"bands that look back into the ones before", [&] { return deflateBands(bands(false), kRows, true); }, false},
        {"a band whose first row needs the row above", [&] { return deflateBands(bands(true), kRows, false); }, false},
        {"an index that counts other bands",
         [&] {
             ImageData d = deflateBands(bands(false), kRows, false);
             d.rowsPerBand = kRows / 2;
             d.bandCount = (kHeight + d.rowsPerBand - 1) / d.rowsPerBand;
             return d;
         },
         false},
        {"an index whose bands do not make the picture's height",
         [&] {
             ImageData d = deflateBands(bands(false), kRows, false);
             d.bandCount += 3;
             return d;
         },
         false},
        {"chunks cut off the bands' ends",
         [&] {
             ImageData d = deflateBands(bands(false), kRows, false);
             d.chunks[1].size -= 3;
             d.chunks[2].at -= 3;
             d.chunks[2].size += 3;
             return d;
         },
         false},
        // An empty fixed-code block whose end-of-block code the next chunk finishes, then an empty stored
        // block: read whole or apart, the same bytes, but the band does not end between blocks.
        {"a band that ends inside a block",
         [&] {
             return edited(deflateBands(bands(false), kRows, false), [](std::vector<Bytes>& chunks) {
                 chunks[1].push_back(0x02);
                 chunks[2].insert(chunks[2].begin(), {0x00, 0x00, 0x00, 0xff, 0xff});
             });
         },
         false},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageData data = c.make();
        hostkit::HostImage image;
        image.width = kWidth;
        image.height = kHeight;
        image.colourPlanes = 1;
        image.depth = 8;
        EXPECT_EQ(decodeBands(data, image), c.bandsHold);
        if (!c.bandsHold) {
            EXPECT_TRUE(image.samples.empty());
        }
        // The file reads whole either way, as any reader reads it.
        const std::string path = folder.file("bands.png");
        writeFileBytes(path, pngFile(kWidth, kHeight, data));
        EXPECT_TRUE(hostkit::readImageFile(path).image.samples == pixels);
    }

    // A stream whose check sum is wrong is damage, whichever way it is read.
    ImageData damaged = deflateBands(bands(false), kRows, false);
    damaged.stream.back() ^= 1;
    hostkit::HostImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.colourPlanes = 1;
    image.depth = 8;
    EXPECT_FALSE(decodeBands(damaged, image));
    const std::string path = folder.file("damaged.png");
    writeFileBytes(path, pngFile(kWidth, kHeight, damaged));
    try {
        hostkit::readImageFile(path);
        ADD_FAILURE() << "a wrong check sum was read";
    } catch (const hostkit::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("damaged.png"), std::string::npos) << e.what();
    }
}

// A row filtered as the format defines it, straight from the definition: filter byte, then the bytes.
Bytes filteredRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp, int filter)
{
    Bytes out(n + 1);
    out[0] = static_cast<std::uint8_t>(filter);
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int predictor[5] = {0, a, b, (a + b) / 2, paeth};
        out[i + 1] = static_cast<std::uint8_t>(row[i] - predictor[filter]);
    }
    return out;
}

// Rows inflated in one piece and undone in place, in runs on several processors where rows filtered with
// None or Sub start them: wide and tall pictures (a run's first rows then lie where several rows before it
// still hold filtered bytes), every pixel size, runs of every length, and a filter the format lacks.
TEST(PngBands, RowsUndoneInPlaceInRunsAreTheRowsThatWereFiltered)
{
    struct Case {
        const char* name;
        std::size_t rowBytes, height, bpp;
        int standaloneEvery;  // a row filtered with None or Sub every so many, 0 for none after the first
    };
    const Case cases[] = {
        {"wide RGB, a run every 37 rows", 3 * 1500, 700, 3, 37},
        {"wide 16-bit RGBA, runs every few rows", 8 * 600, 400, 8, 3},
        {"grey, no row but the first standing alone", 2000, 900, 1, 0},
        {"tall and narrow, every row alone", 6, 300000, 6, 1},
        {"tall and narrow, a run every 1000 rows", 4, 400000, 4, 1000},
        {"small", 30, 20, 3, 2},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        Bytes pixels(c.rowBytes * c.height);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i % c.rowBytes) / 7 + (i / c.rowBytes) / 5 + random() % 5);
        Bytes data;
        const Bytes zeros(c.rowBytes, 0);
        for (std::size_t y = 0; y < c.height; ++y) {
            const bool alone =
                y == 0 || (c.standaloneEvery > 0 && y % static_cast<std::size_t>(c.standaloneEvery) == 0);
            const int filter = alone ? static_cast<int>(random() % 2) : 2 + static_cast<int>(random() % 3);
            const Bytes row =
                filteredRow(pixels.data() + y * c.rowBytes,
                            y == 0 ? zeros.data() : pixels.data() + (y - 1) * c.rowBytes, c.rowBytes, c.bpp, filter);
            data.insert(data.end(), row.begin(), row.end());
        }
        Bytes undone = data;
        ASSERT_TRUE(hostkit::unfilterRowsInPlace(undone.data(), c.rowBytes, c.height, c.bpp)) << c.name;
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), undone.begin())) << c.name;

        // A filter the format does not have, late in the picture, fails it.
        Bytes wrong = data;
        wrong[(c.height - 1) * (c.rowBytes + 1)] = 5;
        EXPECT_FALSE(hostkit::unfilterRowsInPlace(wrong.data(), c.rowBytes, c.height, c.bpp)) << c.name;
    }
}

}  // namespace
