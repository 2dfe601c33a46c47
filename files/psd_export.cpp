// Writes the layered PSD document: header, colour mode data, image resources, the layer with its
// extended blocks at 16 and 32 bits, and the flattened composite over a checkerboard.
#include "files/psd_export.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "files/website.h"
#include "resources/glue_modes.h"
#include "io/software_metadata.h"
#include "io/text.h"
#include "settings/parameters.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the low byte of the value. The other integer writers are built on it and emit the high
// byte first, as PSD requires.
void put8(Bytes& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
}
// Takes signed and unsigned values alike: -9 from the print record is written as FF F7 and -1 as
// FF FF.
void put16(Bytes& out, std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    put8(out, u >> 8);
    put8(out, u);
}
// Bits above the 32nd are dropped. The lengths written here fit because writePsdFile refuses sizes
// for which layerSectionLength exceeds 0xFFFFFFFF.
void put32(Bytes& out, std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        put8(out, u >> shift);
}
// Writes neither a terminator nor a length, which suits four-character signatures and keys;
// putResource adds the length where one is needed.
void putText(Bytes& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}
void putBytes(Bytes& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The print record of resource 1001, as 60 big-endian 16-bit values.
constexpr std::int16_t kPrintRecord[60] = {
    40, 0,    72,   72,  0,  0,    743,   594, -9, -9,  783, 603, 8194, 1320, 1020, 0,   0,     360, 360,   0,
    0,  3715, 2970, 372, 50, 2970, 18600, 75,  1,  257, 0,   1,   9999, 1,    1,    0,   0,     0,   0,     0,
    0,  0,    0,    0,   0,  1,    100,   768, 0,  0,   0,   515, 8369, 1024, 4608, 768, 17664, 0,   13892, 24864};

// The HDR toning record that 32-bit documents carry as colour mode data, preset "Default".
constexpr std::uint8_t kHdrToning[74] = {
    0x68, 0x64, 0x72, 0x74, 0x00, 0x00, 0x00, 0x03, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x44, 0x00, 0x65, 0x00, 0x66, 0x00, 0x61, 0x00, 0x75, 0x00, 0x6C, 0x00, 0x74, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x41, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};

// The layer mask block of 32-bit documents: colour space 0, red 0xFFFF, opacity 50, flag 128, 2 pad bytes.
constexpr std::uint8_t kLayerMaskData[16] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x32, 0x80, 0x00, 0x00, 0x00};

// Its 7 characters are part of the fixed 114 in layerInfoLength. With the length byte the name
// takes 8 bytes; a longer one would enlarge the record, and 114 would have to change with it.
constexpr char kLayerName[] = "layer 1";

// One image-resource block: signature, ID, empty name, length, data and a pad byte for odd lengths.
void putResource(Bytes& out, std::int32_t id, std::span<const std::uint8_t> data)
{
    putText(out, "8BIM");
    put16(out, id);
    put16(out, 0);
    put32(out, static_cast<std::int64_t>(data.size()));
    putBytes(out, data);
    if (data.size() % 2 != 0)
        put8(out, 0);
}

// The extra 2 bytes are the compression code that writeRawCode puts before each layer channel. At
// 100 x 100 and 2 bytes per sample this is 20002.
std::int64_t channelLength(const PsdExportSpec& spec)
{
    return std::int64_t{spec.depthBytes} * spec.width * spec.height + 2;
}

// The layer info's length field: layer count, record and the four channels.
std::int64_t layerInfoLength(const PsdExportSpec& spec)
{
    // 2 bytes of layer count, 114 bytes of layer record as psdLayerRecord builds it, and the
    // channels. These lengths are written before the pixels, so they must agree exactly with what
    // writeLayerAndMask produces.
    return 2 + 114 + 4 * channelLength(spec);
}

// The layer info with its own length field, rounded up to a multiple of 4 (16- and 32-bit blocks).
std::int64_t paddedLayerInfo(const PsdExportSpec& spec)
{
    return (layerInfoLength(spec) + 4 + 3) / 4 * 4;
}

// Counts everything after the section's own length field. At 8 bits the 8 covers the layer info
// length and the global mask. At 16 bits the 28 covers two zero lengths, the empty Mt16 block (12)
// and the Lr16 signature and key (8). At 32 bits another 40 covers LMsk (28) and Pat3 (12).
std::int64_t layerSectionLength(const PsdExportSpec& spec)
{
    switch (spec.depthBytes) {
    case 2: return paddedLayerInfo(spec) + 28;
    case 4: return paddedLayerInfo(spec) + 68;
    default: return layerInfoLength(spec) + 8;
    }
}

bool specIsWritable(const PsdExportSpec& spec)
{
    // Tested separately because psdSizeFits treats an unknown depth as 1 byte and would let it
    // pass.
    if (spec.depthBytes != 1 && spec.depthBytes != 2 && spec.depthBytes != 4)
        return false;
    return psdSizeFits(spec.width, spec.height, spec.depthBytes);
}

// An empty prefix matches every text, but addKeyword rejects empty keywords before it gets here.
bool beginsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (toLowerAscii(static_cast<std::uint8_t>(text[i])) != toLowerAscii(static_cast<std::uint8_t>(prefix[i])))
            return false;
    return true;
}

void addKeyword(std::vector<std::string>& list, std::string_view keyword)
{
    // Words that are empty or have 50 characters or more, and words beyond the nineteenth, are
    // dropped without a report.
    if (list.size() >= 19 || keyword.empty() || keyword.size() >= 50)
        return;
    const std::string word(keyword);
    // A new word is dropped when an entry already begins with it, ignoring case, which covers
    // exact repeats. The order matters: after "HDR" the word "hd" is dropped, but with "hd" first
    // both are kept.
    for (const std::string& entry : list)
        if (beginsWithIgnoringCase(entry, word))
            return;
    list.push_back(word);
}

// Takes 64 bits so that the height computed in choosePsdSize is limited before it is narrowed.
std::int32_t clampSide(std::int64_t v)
{
    return static_cast<std::int32_t>(v < kPsdMinimumSide ? kPsdMinimumSide
                                                         : (v > kPsdMaximumSide ? kPsdMaximumSide : v));
}

// 32768, not 65535, is full intensity in the 16-bit working image, so larger stored values are
// brought down to it.
std::int32_t clamp16(std::int32_t v)
{
    return v < 0 ? 0 : (v > 32768 ? 32768 : v);
}
std::int32_t clamp8(std::int32_t v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Tests bit 3 of row xor column, which gives squares of 8 x 8 pixels. Pixel (0, 0) is light, (0,
// 8) is dark and (8, 8) is light again.
bool lightSquare(std::int32_t row, std::int32_t column)
{
    return ((static_cast<std::uint32_t>(row) ^ static_cast<std::uint32_t>(column)) & 8u) == 0;
}

// Counts rows of work for the caller's progress display, and asks the caller whether to go on.
struct ProgressCount {
    const std::function<void(std::int64_t, std::int64_t)>* report = nullptr;
    std::int64_t done = 0;
    std::int64_t total = 0;
    const std::function<bool()>* keepGoing = nullptr;
    bool stopped = false;
    void add(std::int64_t rows)
    {
        // The callback receives the running sum, not the rows just added.
        done += rows;
        if (report != nullptr && *report)
            (*report)(done, total);
        ask();
    }
    void ask()
    {
        // Once the caller has answered no, stopped stays true and the question is not put again.
        if (!stopped && keepGoing != nullptr && *keepGoing && !(*keepGoing)())
            stopped = true;
    }
    void row(std::int32_t y)
    {
        // Reporting every 64th row keeps the callbacks rare. The first report of a plane comes
        // after row 63.
        if ((y + 1) % 64 == 0)
            add(64);
    }
    // Adds the rows that row() did not report: a height of 200 gives three reports of 64 and then
    // 8 here. A multiple of 64 adds 0 but still reports and asks.
    void planeDone(std::int32_t height) { add(height % 64); }
};

void storeBigEndian16(std::uint8_t* out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}

// memcpy takes the bits without breaking the aliasing rules, and the shifts make the result
// independent of the machine's byte order: 1.0 becomes 3F 80 00 00.
void storeFloatBits(std::uint8_t* out, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
}

// Calls piece(x, count, pixels) for the runs of row y of level 0 that lie in one image tile each, where the
// pixels are next to each other.
template <typename Piece>
void forEachRowPiece(const TiledImage& image, std::int32_t y, Piece&& piece)
{
    const std::int32_t width = image.levelWidth[0];
    for (std::int32_t x = 0; x < width;) {
        // x & kTileMask is the position inside the tile, so a run ends at the tile's edge or the
        // row's end, whichever comes first. Pixels of different tiles cannot be reached from one
        // address.
        const std::int32_t count = std::min(width - x, kTileSize - (x & kTileMask));
        piece(x, count, static_cast<const std::uint8_t*>(pixelAddress(image, 0, x, y)));
        x += count;
    }
}

// One row of a plane as the file stores it: channel c (0 red, 1 green, 2 blue, 3 transparency) of row y,
// converted for the file. The row function of each section is chosen once per document by the format.
using PlaneRow = void (*)(const TiledImage& image, int c, std::int32_t y, std::uint8_t* out);

// Reads the pixel as a whole word and shifts the channel out of it, so the result does not depend
// on how the machine orders the word's bytes.
void layerRow8(const TiledImage& image, int c, std::int32_t y, std::uint8_t* out)
{
    const int shift = 24 - 8 * c;  // the packed word holds red in its top byte, transparency in its lowest
    forEachRowPiece(image, y, [&](std::int32_t x, std::int32_t count, const std::uint8_t* pixels) {
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint32_t word;
            std::memcpy(&word, pixels + 4 * i, sizeof word);
            out[x + i] = static_cast<std::uint8_t>(word >> shift);
        }
    });
}

// Each pixel is four 16-bit channels, hence a step of 8 bytes and an offset of 2 * c. psdSample16
// stretches the 0..32768 range to the file's 0..65535.
void layerRow16(const TiledImage& image, int c, std::int32_t y, std::uint8_t* out)
{
    forEachRowPiece(image, y, [&](std::int32_t x, std::int32_t count, const std::uint8_t* pixels) {
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, pixels + 8 * i + 2 * c, sizeof v);
            storeBigEndian16(out + 2 * (x + i), psdSample16(v));
        }
    });
}

// Values are stored unclamped, so those above 1.0 survive. It serves the layer and the composite
// alike, which means the 32-bit composite is not blended over the checkerboard.
void floatRow(const TiledImage& image, int c, std::int32_t y, std::uint8_t* out)
{
    forEachRowPiece(image, y, [&](std::int32_t x, std::int32_t count, const std::uint8_t* pixels) {
        for (std::int32_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, pixels + 16 * i + 4 * c, sizeof v);
            storeFloatBits(out + 4 * (x + i), v);
        }
    });
}

// The square is chosen by the column in the whole image, x + i, so the pattern runs on across tile
// edges.
void compositeRow8(const TiledImage& image, int c, std::int32_t y, std::uint8_t* out)
{
    const int shift = 24 - 8 * c;
    forEachRowPiece(image, y, [&](std::int32_t x, std::int32_t count, const std::uint8_t* pixels) {
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint32_t word;
            std::memcpy(&word, pixels + 4 * i, sizeof word);
            out[x + i] = psdComposite8(y, x + i, static_cast<std::int32_t>((word >> shift) & 255u),
                                       static_cast<std::int32_t>(word & 255u));
        }
    });
}

void compositeRow16(const TiledImage& image, int c, std::int32_t y, std::uint8_t* out)
{
    forEachRowPiece(image, y, [&](std::int32_t x, std::int32_t count, const std::uint8_t* pixels) {
        for (std::int32_t i = 0; i < count; ++i) {
            // All four channels are copied because the blend needs the alpha in v[3] as well as
            // channel c.
            std::uint16_t v[4];
            std::memcpy(v, pixels + 8 * i, sizeof v);
            storeBigEndian16(out + 2 * (x + i), psdComposite16(y, x + i, v[c], v[3]));
        }
    });
}

// The layer's and the composite's row functions for the working image's format.
struct PlaneRows {
    PlaneRow layer;
    PlaneRow composite;
};

// The row functions step through the pixels with a layout fixed for each format, so they must be
// chosen by the format of the image they will read.
PlaneRows planeRowsFor(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgba16: return {layerRow16, compositeRow16};
    case PixelFormat::RgbaFloat: return {floatRow, floatRow};
    case PixelFormat::Rgba8:
    default: return {layerRow8, compositeRow8};
    }
}

// Remembers the first failed write so the caller can report it after cutting and closing the file.
struct WriteLog {
    FileResult first = kFileOk;
    void note(FileResult r)
    {
        // Writing goes on after a failure, and the first failure is the one returned.
        if (r != kFileOk && first == kFileOk)
            first = r;
    }
};

// Rows of a band, and the rows made before they are written: enough bands for every processor, and a small
// part of the working image (2 MB of an 8000-pixel-wide 8-bit plane).
constexpr std::int32_t kBandRows = 16;
// 256 rows, a whole number of bands, so a full batch splits into 16 equal pieces.
constexpr std::int32_t kBatchRows = 16 * kBandRows;

// The rows of planes made in bands (on the caller's threads, when it offers them) a batch at a time, and
// written in order as whole rows.
class PlaneBands {
public:
    // The batch is the height rounded up to whole bands, but at most 256 rows: a height of 100
    // gives 112 and a height of 1000 gives 256. The image and the runner are kept by reference and
    // must outlive the writing.
    PlaneBands(const TiledImage& image, std::int32_t depthBytes, const PsdBandRunner& run)
        : image_(image), run_(run), rowBytes_(std::int64_t{image.levelWidth[0]} * depthBytes),
          batchRows_(std::min(kBatchRows, (image.levelHeight[0] + kBandRows - 1) / kBandRows * kBandRows)),
          buffer_(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(rowBytes_ * batchRows_)])
    {
    }

    // Must be tested before write or writeOnes, which use the buffer without looking.
    bool ready() const { return buffer_ != nullptr; }

    // Plane c of every row, each row followed by the progress count's look at it, as far as it goes on.
    void write(FileHandle file, PlaneRow row, int c, WriteLog& log, ProgressCount& progress)
    {
        const std::int32_t height = image_.levelHeight[0];
        // The stop flag is tested here too, so no further batch is made once the caller has
        // stopped.
        for (std::int32_t top = 0; top < height && !progress.stopped; top += batchRows_) {
            const std::int32_t rows = std::min(batchRows_, height - top);
            make(row, c, top, rows);
            // end counts the rows to be written. When the caller stops in the middle of a batch,
            // the rows up to the one that asked are written and the rest of the batch is
            // discarded.
            std::int32_t end = top;
            while (end < top + rows) {
                ++end;
                progress.row(end - 1);
                if (progress.stopped)
                    break;
            }
            log.note(writeBytes(file, buffer_.get(), (end - top) * rowBytes_));
        }
    }

    // count bytes of 0xFF, in pieces of the buffer.
    void writeOnes(FileHandle file, std::int64_t count, WriteLog& log)
    {
        const std::int64_t size = rowBytes_ * batchRows_;
        // Overwrites the batch buffer, so it may run only when the plane rows in it have been
        // written. A count smaller than the buffer fills just that many bytes.
        std::memset(buffer_.get(), 0xFF, static_cast<std::size_t>(std::min(size, count)));
        for (; count > 0; count -= size)
            log.note(writeBytes(file, buffer_.get(), std::min(size, count)));
    }

private:
    // Bands cover separate rows of the buffer, so they can run at the same time. For 300 rows the
    // second batch starts at 256 with 44 rows, which makes three bands of 16, 16 and 12.
    void make(PlaneRow row, int c, std::int32_t top, std::int32_t rows)
    {
        const std::function<void(std::int32_t)> band = [&](std::int32_t b) {
            const std::int32_t first = top + b * kBandRows;
            const std::int32_t last = std::min(first + kBandRows, top + rows);
            for (std::int32_t y = first; y < last; ++y)
                row(image_, c, y, buffer_.get() + (y - top) * rowBytes_);
        };
        const std::int32_t bands = (rows + kBandRows - 1) / kBandRows;
        // The runner must not return before every band has finished, because write sends the
        // buffer to the file right afterwards. An empty runner means the bands run in order on
        // this thread.
        if (run_) {
            run_(bands, band);
        } else {
            for (std::int32_t b = 0; b < bands; ++b)
                band(b);
        }
    }

    const TiledImage& image_;
    const PsdBandRunner& run_;
    // The buffer's size is computed from rowBytes_ and batchRows_. Members are initialised in the
    // order of declaration, so both have to stay above buffer_.
    std::int64_t rowBytes_;
    std::int32_t batchRows_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

// The 2-byte compression code of raw data.
void writeRawCode(FileHandle file, WriteLog& log)
{
    const std::uint8_t raw[2] = {0, 0};
    log.note(writeBytes(file, raw, sizeof raw));
}

// Writes the section front to back without seeking: lengths and record, then the rendered pixels,
// then the closing blocks. When the caller stops, the remaining planes shrink to their compression
// codes, and the file no longer matches its lengths; writePsdFile reports that as kPsdStopped.
void writeLayerAndMask(FileHandle file, const PsdExportSpec& spec, TiledImage& image, const PsdRenderStep& render,
                       PlaneBands& bands, PlaneRow row, WriteLog& log, ProgressCount& progress)
{
    Bytes head;
    put32(head, layerSectionLength(spec));
    if (spec.depthBytes == 2 || spec.depthBytes == 4) {
        const char* mt = spec.depthBytes == 2 ? "Mt16" : "Mt32";
        const char* lr = spec.depthBytes == 2 ? "Lr16" : "Lr32";
        // At 16 and 32 bits the ordinary layer info and the global mask are written as empty, and
        // the layer moves into the Lr16 or Lr32 block.
        put32(head, 0);
        put32(head, 0);
        putText(head, "8BIM");
        putText(head, mt);
        put32(head, 0);
        putText(head, "8BIM");
        putText(head, lr);
    }
    // At 8 bits this is the plain layer info length; at 16 and 32 bits the same field serves as
    // the length of the Lr16 or Lr32 block.
    put32(head, layerInfoLength(spec));
    put16(head, spec.layerCount);
    const Bytes record = psdLayerRecord(spec);
    putBytes(head, record);
    log.note(writeBytes(file, head.data(), static_cast<std::int64_t>(head.size())));

    // Asked before rendering, so a caller who has already given up does not wait for the picture.
    progress.ask();
    if (render && !progress.stopped)
        render(image);
    // The rendering counts as one plane's height in the total of eight that writePsdFile sets.
    progress.add(spec.height);

    constexpr int kChannelOrder[4] = {3, 0, 1, 2};  // transparency, red, green, blue
    // Must follow the order of the channel IDs in psdLayerRecord, -1, 0, 1, 2, since the channel
    // data carries no ID of its own.
    for (int c : kChannelOrder) {
        writeRawCode(file, log);
        bands.write(file, row, c, log, progress);
        progress.planeDone(spec.height);
    }

    Bytes tail;
    if (spec.depthBytes == 1) {
        put32(tail, 0);  // global layer mask
    } else {
        // With the present lengths this is 0: 2 + 114 + 4 more makes 120, and four equal channels
        // add another multiple of 4.
        const std::int64_t pad = paddedLayerInfo(spec) - (layerInfoLength(spec) + 4);
        for (std::int64_t i = 0; i < pad; ++i)
            put8(tail, 0);
        if (spec.depthBytes == 4) {
            putText(tail, "8BIM");
            putText(tail, "LMsk");
            // The stated length is 14 although 16 bytes follow, because the two pad bytes are not
            // counted in it. layerSectionLength does count them.
            put32(tail, 14);
            putBytes(tail, kLayerMaskData);
            putText(tail, "8BIM");
            putText(tail, "Pat3");
            put32(tail, 0);
        }
    }
    log.note(writeBytes(file, tail.data(), static_cast<std::int64_t>(tail.size())));
}

// The composite has a single compression code for all its planes, unlike the layer, where each
// channel has one.
void writeComposite(FileHandle file, const PsdExportSpec& spec, PlaneBands& bands, PlaneRow row, WriteLog& log,
                    ProgressCount& progress)
{
    writeRawCode(file, log);
    for (int c = 0; c < 3; ++c) {
        bands.write(file, row, c, log, progress);
        progress.planeDone(spec.height);
    }
    // The header announces a fourth channel at 16 bits, so a fully opaque plane of 2 bytes per
    // pixel has to follow the colours.
    if (spec.depthBytes == 2)
        bands.writeOnes(file, std::int64_t{2} * spec.width * spec.height, log);
}

}  // namespace

// Any depth other than 16 or 32 falls back to 8 bits.
std::int32_t psdDepthBytes(std::int32_t hostBitsPerChannel)
{
    switch (hostBitsPerChannel) {
    case 16: return 2;
    case 32: return 4;
    default: return 1;
    }
}

// A working pixel takes four times depthBytes, which is the spacing the row functions rely on.
PixelFormat psdPixelFormat(std::int32_t depthBytes)
{
    switch (depthBytes) {
    case 2: return PixelFormat::Rgba16;
    case 4: return PixelFormat::RgbaFloat;
    default: return PixelFormat::Rgba8;
    }
}

// The size is taken over unchecked; writePsdFile tests it. Keywords are a separate step, and
// buildPsdKeywords needs the depth set here.
PsdExportSpec makePsdExportSpec(const ParameterBlock& block, std::int32_t hostBitsPerChannel)
{
    PsdExportSpec spec;
    spec.width = block.psdWidth;
    spec.height = block.psdHeight;
    spec.depthBytes = psdDepthBytes(hostBitsPerChannel);
    return spec;
}

void buildPsdKeywords(PsdExportSpec& spec, const Settings& settings)
{
    std::vector<std::string>& list = spec.keywords;
    list.clear();
    if (spec.depthBytes == 4) {
        addKeyword(list, "HDR");
        addKeyword(list, "high dynamic range");
    }
    // Shapes count from 1 and the entries from 0, so shape 3 names entries[2]. A value outside the
    // list adds no keyword.
    if (settings.shape >= 1 && static_cast<std::size_t>(settings.shape) <= kShapeEnum.entries.size())
        addKeyword(list, kShapeEnum.entries[static_cast<std::size_t>(settings.shape) - 1].name);
    static constexpr const char* kStripeWords[4] = {"stripe_a", "stripe_b", "stripe_c", "stripe_d"};
    if (settings.stripeKind >= 1 && settings.stripeKind <= 4)
        addKeyword(list, kStripeWords[settings.stripeKind - 1]);
    static constexpr const char* kMergeWords[4] = {"merge_1", "merge_2", "merge_3", "merge_4"};
    if (settings.merge >= 1 && settings.merge <= 4)
        addKeyword(list, kMergeWords[settings.merge - 1]);
    // Mode 1 gets no keyword.
    if (settings.glue != 1)
        addKeyword(list, glueModeName(settings.glue));
}

PsdSize choosePsdSize(std::int32_t sizeMode, std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t width,
                      std::int32_t height)
{
    switch (sizeMode) {
    case 3: return {clampSide(width), clampSide(height)};
    case 2: {
        // Mode 2 keeps the input's proportions for the given width: a 400 x 300 input at width 800
        // gives 300 * 800 / 400 = 600. The product is formed in 64 bits, and the requested height
        // stands when the input width is 0.
        std::int64_t h = height;
        if (inputWidth != 0)
            h = std::int64_t{inputHeight} * width / inputWidth;
        return {clampSide(width), clampSide(h)};
    }
    // Any other mode takes the input's own size, still limited to the permitted sides.
    default: return {clampSide(inputWidth), clampSide(inputHeight)};
    }
}

// The fixed 26 bytes at the start of the document. Height comes before width.
std::vector<std::uint8_t> psdHeader(const PsdExportSpec& spec)
{
    Bytes out;
    putText(out, "8BPS");
    put16(out, 1);
    for (int i = 0; i < 6; ++i)
        put8(out, 0);
    // The 16-bit document has a fourth channel, which writeComposite fills; the two must be
    // changed together.
    put16(out, spec.depthBytes == 2 ? 4 : 3);
    put32(out, spec.height);
    put32(out, spec.width);
    put16(out, 8 * spec.depthBytes);
    put16(out, 3);  // RGB
    return out;
}

std::vector<std::uint8_t> psdColourModeData(const PsdExportSpec& spec)
{
    Bytes out;
    if (spec.depthBytes == 4) {
        put32(out, sizeof kHdrToning);
        putBytes(out, kHdrToning);
    } else {
        // The length field is present even when there is no data, because readers expect the next
        // section right behind it.
        put32(out, 0);
    }
    return out;
}

// The blocks are gathered separately first, since their total length has to stand in front of
// them.
std::vector<std::uint8_t> psdImageResources(const PsdExportSpec& spec, std::span<const std::uint8_t> iccProfile,
                                            const IptcDate& date)
{
    Bytes blocks;
    Bytes data;

    for (std::int16_t v : kPrintRecord)
        put16(data, v);
    putResource(blocks, 1001, data);

    data.clear();
    for (int axis = 0; axis < 2; ++axis) {
        // 72 pixels per inch as 16.16 fixed point, that is 0x00480000, once for each axis.
        put32(data, 72 << 16);
        put16(data, 1);
        put16(data, 1);
    }
    putResource(blocks, 1005, data);

    // Nine bytes are an odd length, so putResource adds a pad byte that its length field does not
    // count.
    data.assign(9, 0);
    data[8] = 1;
    putResource(blocks, 1011, data);

    data.clear();
    for (int channel = 0; channel < 4; ++channel) {
        put16(data, 0);
        // -1 is written as 0xFFFF. Each channel takes 14 values or 28 bytes, 112 bytes for all
        // four.
        for (int i = 0; i < 11; ++i)
            put16(data, -1);
        put16(data, 1000);
        put16(data, 0);
    }
    putResource(blocks, 1016, data);

    data.clear();
    putText(data, kWebsiteAddress);
    putResource(blocks, 1035, data);

    // An empty profile block makes common readers reject the whole document, so it is left out.
    if (!iccProfile.empty())
        putResource(blocks, 1039, iccProfile);

    // Appended without putResource, so the block has to bring its own resource header.
    putBytes(blocks, buildIptcBlock(spec.keywords, date));

    SoftwareMetadata software;
    buildSoftwareMetadata(software, false, false);
    putResource(blocks, 1058, std::span<const std::uint8_t>(software.bytes, static_cast<std::size_t>(software.length)));

    if (spec.depthBytes == 4) {
        data = {0x00, 0x01, 0x00, 0x00, 0x00, 0x0C};
        putResource(blocks, 1069, data);
        // One byte for each layer here and two for each in resource 1026 below, so both grow with
        // layerCount.
        data.assign(static_cast<std::size_t>(spec.layerCount), 1);
        putResource(blocks, 1072, data);
    }

    data.clear();
    put16(data, spec.layerCount);
    putResource(blocks, 1024, data);

    data.assign(2 * static_cast<std::size_t>(spec.layerCount), 0);
    putResource(blocks, 1026, data);

    Bytes out;
    put32(out, static_cast<std::int64_t>(blocks.size()));
    putBytes(out, blocks);
    return out;
}

// Must come to exactly 114 bytes, the size layerInfoLength assumes: 42 up to the channel list's
// end, 12 for blend mode and flags, 4 for the extra length and 56 of extra data.
std::vector<std::uint8_t> psdLayerRecord(const PsdExportSpec& spec)
{
    Bytes out;
    put32(out, 0);
    put32(out, 0);
    put32(out, spec.height);
    put32(out, spec.width);
    put16(out, 4);
    const std::int64_t length = channelLength(spec);
    for (std::int32_t id : {-1, 0, 1, 2}) {
        put16(out, id);
        put32(out, length);
    }
    putText(out, "8BIM");
    putText(out, "norm");
    put8(out, 255);                            // opacity
    put8(out, 0);                              // clipping
    put8(out, spec.depthBytes == 4 ? 8 : 40);  // flags
    put8(out, 0);                              // filler

    char name[64] = {};
    std::memcpy(name, kLayerName, sizeof kLayerName);
    // Turns the C string into one with a leading length byte, so from here on name[0] is 7 and not
    // a letter.
    toLengthPrefixed(name, sizeof name);
    const std::size_t nameLength = 1 + static_cast<std::uint8_t>(name[0]);
    // The name with its length byte is padded to a multiple of 4: 1 + 7 is already 8.
    const std::size_t padded = (nameLength + 3) / 4 * 4;

    // 48 is the 4-byte mask length, the 4-byte length of the blending ranges and their 40 bytes.
    put32(out, 48 + static_cast<std::int64_t>(padded));
    put32(out, 0);  // no layer mask
    put32(out, 40);
    // Five ranges of 8 bytes make the 40 announced above; each spans 0 to 255 for source and
    // destination, so nothing is excluded from blending.
    for (int range = 0; range < 5; ++range)
        for (std::uint8_t b : {0, 0, 255, 255, 0, 0, 255, 255})
            put8(out, b);
    for (std::size_t i = 0; i < padded; ++i)
        put8(out, i < nameLength ? static_cast<std::uint8_t>(name[i]) : 0);
    return out;
}

std::uint16_t psdSample16(std::int32_t value)
{
    const std::int32_t v = clamp16(value);
    // Doubling maps 16384 to 32768 and 32767 to 65534. Full intensity is handled apart because
    // 65536 would wrap to 0.
    return static_cast<std::uint16_t>(v == 32768 ? 65535 : 2 * v);
}

std::uint8_t psdComposite8(std::int32_t row, std::int32_t column, std::int32_t channel, std::int32_t alpha)
{
    const std::int32_t a = clamp8(alpha);
    const std::int32_t c = clamp8(channel);
    const std::int32_t b = lightSquare(row, column) ? 255 : 204;
    // Blends over white or grey 204 and truncates. Channel 100 at alpha 128 on a light square
    // gives (255 * 127 + 100 * 128) / 255 = 177.
    return static_cast<std::uint8_t>((b * (255 - a) + c * a) / 255);
}

std::uint16_t psdComposite16(std::int32_t row, std::int32_t column, std::int32_t channel, std::int32_t alpha)
{
    const std::int32_t a = clamp16(alpha);
    const std::int32_t c = clamp16(channel);
    // These are 255 and 204 times 128, the same two greys as in psdComposite8.
    const std::int32_t b = lightSquare(row, column) ? 32640 : 26112;
    // The weights add up to 32768 and no factor exceeds it, so the sum is at most 2^30 and fits an
    // int32. The shift divides by 32768 again.
    return psdSample16((a * c + b * (32768 - a)) >> 15);
}

// Solves layerSectionLength for the number of pixels, so the constants have to change with it. At
// 1 byte the result is 1073741790.
std::int64_t psdMaximumPixels(std::int32_t depthBytes)
{
    // The layer section's 32-bit length: 132 + 4 x pixels at 1 byte, 156 + 8 x pixels at 2 bytes (its
    // Lr16 block), 196 + 16 x pixels at 4 bytes (Lr32 and the blocks after it).
    const std::int64_t most = 0xFFFFFFFFLL;
    switch (depthBytes) {
    case 2: return (most - 156) / 8;
    case 4: return (most - 196) / 16;
    default: return (most - 132) / 4;
    }
}

bool psdSizeFits(std::int32_t width, std::int32_t height, std::int32_t depthBytes)
{
    // The sides are limited before the lengths are computed. The limit on the section length below
    // includes 0xFFFFFFFF itself.
    if (width < 1 || height < 1 || width > kPsdMaximumSide || height > kPsdMaximumSide)
        return false;
    PsdExportSpec spec;
    spec.width = width;
    spec.height = height;
    spec.depthBytes = depthBytes == 2 || depthBytes == 4 ? depthBytes : 1;
    return layerSectionLength(spec) <= 0xFFFFFFFFLL;
}

// Words the reason for a size that was already refused; it does not test whether the size would
// fit.
std::string psdSizeRefusal(std::int32_t width, std::int32_t height, std::int32_t depthBytes)
{
    const std::int64_t most = psdMaximumPixels(depthBytes);
    std::int64_t square = 1;
    // Finds the whole square root by counting up, at most 32767 at 1 byte per sample. The side
    // limit is then applied, so the suggested square is one that can be written.
    while ((square + 1) * (square + 1) <= most)
        ++square;
    square = std::min<std::int64_t>(square, kPsdMaximumSide);
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // A side outside its limits is explained first, since the pixel count may be well within
    // bounds then.
    if (width < kPsdMinimumSide || height < kPsdMinimumSide || width > kPsdMaximumSide || height > kPsdMaximumSide)
        return "a PSD document's sides are " + std::to_string(kPsdMinimumSide) + " to " +
               std::to_string(kPsdMaximumSide) + " pixels, not " + size;
    return "a " + std::to_string(8 * depthBytes) + "-bit PSD document holds at most " + std::to_string(most) +
           " pixels (" + std::to_string(square) + " x " + std::to_string(square) + "); " + size + " is " +
           std::to_string(std::int64_t{width} * height);
}

// Everything that can be refused or run out of memory is settled before the file is opened, so
// those failures leave an existing file alone. The image is owned here, and every return after its
// creation destroys it.
FileResult writePsdFile(const char* path, const PsdExportSpec& spec, const PsdDocumentSources& sources)
{
    if (!specIsWritable(spec))
        return kPsdUnsupportedSize;

    TiledImage* image =
        createTiledImage(nullptr, spec.width, spec.height, psdPixelFormat(spec.depthBytes), kEdgeModeClamp);
    if (image == nullptr)
        return kPsdOutOfMemory;

    const PlaneRows rows = planeRowsFor(image->format);
    // Holds references to the image and to the runner in sources, so both must stay valid while
    // planes are written.
    PlaneBands bands(*image, spec.depthBytes, sources.runBands);
    if (!bands.ready()) {
        destroyTiledImage(image);
        return kPsdOutOfMemory;
    }

    FileHandle file;
    const FileResult opened = openFile(path, true, file);
    if (opened != kFileOk) {
        destroyTiledImage(image);
        return opened;
    }

    WriteLog log;
    Bytes head = psdHeader(spec);
    const Bytes colourMode = psdColourModeData(spec);
    const Bytes resources = psdImageResources(spec, sources.iccProfile, sources.date);
    head.insert(head.end(), colourMode.begin(), colourMode.end());
    head.insert(head.end(), resources.begin(), resources.end());
    log.note(writeBytes(file, head.data(), static_cast<std::int64_t>(head.size())));

    // Eight plane heights: one for rendering, four for the layer's channels and three for the
    // composite.
    ProgressCount progress{&sources.progress, 0, std::int64_t{spec.height} * 8, &sources.keepGoing};
    writeLayerAndMask(file, spec, *image, sources.render, bands, rows.layer, log, progress);
    if (!progress.stopped)
        writeComposite(file, spec, bands, rows.composite, log, progress);

    // Runs after a stop or a failure as well, so bytes of a longer earlier file do not remain
    // behind the end.
    log.note(truncateHere(file));
    log.note(closeFile(file));
    destroyTiledImage(image);
    // A stop by the caller outranks any write error noted on the way.
    return progress.stopped ? kPsdStopped : log.first;
}
