// Writes the layered PSD document: header, colour mode data, image resources, the layer with its
// extended blocks at 16 and 32 bits, and the flattened composite over a checkerboard.
#include "files/psd_export.h"

#include <cstring>

#include "files/website.h"
#include "glue/glue_modes.h"
#include "io/buffered_writer.h"
#include "io/software_metadata.h"
#include "io/text.h"
#include "settings/parameters.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put8(Bytes& out, std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
// Both writers emit the high byte first, as PSD requires, and keep only the low bits of the value.
// So -1 comes out as FF FF, and lengths up to 0xFFFFFFFF can be passed to put32 without a sign
// problem.
void put16(Bytes& out, std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    put8(out, u >> 8);
    put8(out, u);
}
void put32(Bytes& out, std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        put8(out, u >> shift);
}
void putText(Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }
void putBytes(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The print record of resource 1001, as 60 big-endian 16-bit values.
constexpr std::int16_t kPrintRecord[60] = {
    40,   0,    72,   72,   0,     0,  743, 594, -9,   -9,  783, 603, 8194, 1320, 1020, 0,    0,     360, 360,   0,
    0,    3715, 2970, 372,  50,    2970, 18600, 75, 1, 257, 0,   1,   9999, 1,    1,    0,    0,     0,   0,     0,
    0,    0,    0,    0,    0,     1,  100, 768, 0,   0,   0,   515, 8369, 1024, 4608, 768,  17664, 0,   13892, 24864};

// The HDR toning record that 32-bit documents carry as colour mode data, preset "Default".
constexpr std::uint8_t kHdrToning[74] = {
    0x68, 0x64, 0x72, 0x74, 0x00, 0x00, 0x00, 0x03, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x44, 0x00, 0x65, 0x00, 0x66, 0x00, 0x61, 0x00, 0x75, 0x00, 0x6C, 0x00, 0x74, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x41, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};

// The layer mask block of 32-bit documents: colour space 0, red 0xFFFF, opacity 50, flag 128, 2 pad bytes.
constexpr std::uint8_t kLayerMaskData[16] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x32, 0x80, 0x00, 0x00, 0x00};

// The length of this name enters the fixed record size of 114 in layerInfoLength; another length
// can change the padded name and then that number must follow.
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

// The 2 extra bytes are the compression word in front of the channel's samples: 100 x 50 pixels at
// 8 bits give 5002.
std::int64_t channelLength(const PsdExportSpec& spec)
{
    return std::int64_t{spec.depthBytes} * spec.width * spec.height + 2;
}

// The layer info's length field: layer count, record and the four channels.
std::int64_t layerInfoLength(const PsdExportSpec& spec)
{
    // 114 is the size of psdLayerRecord's result: 16 for the rectangle, 2 + 24 for the channels, 8
    // for the blend mode, 4 single bytes, 4 for the extra length and 56 of extra data. The 2 is
    // the layer count. At 100 x 50 and 8 bits this makes 2 + 114 + 4 * 5002 = 20124.
    return 2 + 114 + 4 * channelLength(spec);
}

// The layer info with its own length field, rounded up to a multiple of 4 (16- and 32-bit blocks).
std::int64_t paddedLayerInfo(const PsdExportSpec& spec)
{
    // With the present record the sum is four times the sample bytes plus 128, already a multiple
    // of 4, so the rounding adds nothing until the record or the number of channels changes.
    return (layerInfoLength(spec) + 4 + 3) / 4 * 4;
}

// Must equal the bytes writeLayerAndMask puts after the section length, or readers will look for
// the composite in the wrong place. At 16 bits the 28 are two zero lengths (8), the empty Mt16
// block (12) and the Lr16 signature and key (8). 32 bits add 28 for LMsk and 12 for Pat3, hence
// 68. At 8 bits the 8 are the layer info length and the empty global mask length.
std::int64_t layerSectionLength(const PsdExportSpec& spec)
{
    switch (spec.depthBytes) {
        case 2: return paddedLayerInfo(spec) + 28;
        case 4: return paddedLayerInfo(spec) + 68;
        default: return layerInfoLength(spec) + 8;
    }
}

// Run before anything is allocated or opened. The sides are limited first, so the 64-bit length is
// computed from bounded values and then checked against the 32-bit field that has to hold it.
bool specIsWritable(const PsdExportSpec& spec)
{
    if (spec.depthBytes != 1 && spec.depthBytes != 2 && spec.depthBytes != 4)
        return false;
    if (spec.width < 1 || spec.height < 1 || spec.width > kPsdMaximumSide || spec.height > kPsdMaximumSide)
        return false;
    return layerSectionLength(spec) <= 0xFFFFFFFFLL;
}

bool beginsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (toLowerAscii(static_cast<std::uint8_t>(text[i])) != toLowerAscii(static_cast<std::uint8_t>(prefix[i])))
            return false;
    return true;
}

// Keeps at most 19 keywords of 1 to 49 characters. A word is dropped when an existing entry begins
// with it, ignoring case: after "stripe_a", "stripe" is refused. The reverse is not checked, so
// the order of the calls matters.
void addKeyword(std::vector<std::string>& list, std::string_view keyword)
{
    if (list.size() >= 19 || keyword.empty() || keyword.size() >= 50)
        return;
    const std::string word(keyword);
    for (const std::string& entry : list)
        if (beginsWithIgnoringCase(entry, word))
            return;
    list.push_back(word);
}

// Takes 64 bits so that a computed height is limited before it is narrowed.
std::int32_t clampSide(std::int64_t v)
{
    return static_cast<std::int32_t>(v < kPsdMinimumSide ? kPsdMinimumSide : (v > kPsdMaximumSide ? kPsdMaximumSide : v));
}

// Full scale of a 16-bit image channel is 32768 here, not 65535; psdSample16 stretches it for the
// file.
std::int32_t clamp16(std::int32_t v) { return v < 0 ? 0 : (v > 32768 ? 32768 : v); }
std::int32_t clamp8(std::int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Bit 3 changes every 8 pixels, which gives 8 x 8 squares: (0, 0) is light, (0, 8) dark and (8, 8)
// light again.
bool lightSquare(std::int32_t row, std::int32_t column)
{
    return ((static_cast<std::uint32_t>(row) ^ static_cast<std::uint32_t>(column)) & 8u) == 0;
}

void putSample16(BufferedWriter& w, std::uint16_t v)
{
    putByte(w, v >> 8);
    putByte(w, v & 0xFF);
}

void putFloatBits(BufferedWriter& w, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int shift = 24; shift >= 0; shift -= 8)
        putByte(w, static_cast<std::int32_t>((bits >> shift) & 0xFF));
}

// Counts rows of work for the caller's progress display, and asks the caller whether to go on.
struct ProgressCount {
    const std::function<void(std::int64_t, std::int64_t)>* report = nullptr;
    std::int64_t done = 0;
    std::int64_t total = 0;
    const std::function<bool()>* keepGoing = nullptr;
    bool stopped = false;
    // Reports first and then asks, so a stop request is noticed at each progress step.
    void add(std::int64_t rows)
    {
        done += rows;
        if (report != nullptr && *report)
            (*report)(done, total);
        ask();
    }
    void ask()
    {
        // Once stopped is set it stays set, and the caller is not asked again.
        if (!stopped && keepGoing != nullptr && *keepGoing && !(*keepGoing)())
            stopped = true;
    }
    // Only every 64th row is reported, and planeDone adds the rest: 200 rows give three steps of
    // 64 and a final 8. Both are needed for the count to reach the total.
    void row(std::int32_t y)
    {
        if ((y + 1) % 64 == 0)
            add(64);
    }
    void planeDone(std::int32_t height) { add(height % 64); }
};

// Writes one plane (channel c: 0 red, 1 green, 2 blue, 3 transparency) of the layer, rows top first, converted for the file.
void writeLayerPlane(BufferedWriter& w, const TiledImage& image, int c, ProgressCount& progress)
{
    const std::int32_t width = image.levelWidth[0];
    const std::int32_t height = image.levelHeight[0];
    // The step advances y first and then reports y - 1, the row just finished. A stop request ends
    // the plane between two rows, leaving it shorter than the header announces; writePsdFile then
    // returns kPsdStopped.
    for (std::int32_t y = 0; y < height && !progress.stopped; ++y, progress.row(y - 1))
        for (std::int32_t x = 0; x < width; ++x) {
            switch (image.format) {
                case PixelFormat::Rgba16: {
                    const IntChannels p = getPixelRgba16(x, y, image, 0);
                    const std::int32_t v[4] = {p.r, p.g, p.b, p.a};
                    putSample16(w, psdSample16(v[c]));
                    break;
                }
                case PixelFormat::RgbaFloat: {
                    const FloatChannels p = getPixelRgbaFloat(x, y, image, 0);
                    const float v[4] = {p.r, p.g, p.b, p.a};
                    putFloatBits(w, v[c]);
                    break;
                }
                case PixelFormat::Rgba8:
                default: {
                    const IntChannels p = getPixelRgba8(x, y, image, 0);
                    const std::int32_t v[4] = {p.r, p.g, p.b, p.a};
                    putByte(w, v[c]);
                    break;
                }
            }
        }
}

// Writes one plane (channel c of red, green, blue) of the flattened composite.
void writeCompositePlane(BufferedWriter& w, const TiledImage& image, int c, ProgressCount& progress)
{
    const std::int32_t width = image.levelWidth[0];
    const std::int32_t height = image.levelHeight[0];
    for (std::int32_t y = 0; y < height && !progress.stopped; ++y, progress.row(y - 1))
        for (std::int32_t x = 0; x < width; ++x) {
            switch (image.format) {
                case PixelFormat::Rgba16: {
                    const IntChannels p = getPixelRgba16(x, y, image, 0);
                    const std::int32_t v[3] = {p.r, p.g, p.b};
                    putSample16(w, psdComposite16(y, x, v[c], p.a));
                    break;
                }
                case PixelFormat::RgbaFloat: {
                    const FloatChannels p = getPixelRgbaFloat(x, y, image, 0);
                    const float v[3] = {p.r, p.g, p.b};
                    putFloatBits(w, v[c]);
                    break;
                }
                case PixelFormat::Rgba8:
                default: {
                    const IntChannels p = getPixelRgba8(x, y, image, 0);
                    const std::int32_t v[3] = {p.r, p.g, p.b};
                    putByte(w, psdComposite8(y, x, v[c], p.a));
                    break;
                }
            }
        }
}

// Remembers the first failed write so the caller can report it after cutting and closing the file.
struct WriteLog {
    FileResult first = kFileOk;
    void note(FileResult r)
    {
        if (r != kFileOk && first == kFileOk)
            first = r;
    }
};

// Writes the lengths before the picture exists, which works because they depend on the spec alone
// and the samples are stored raw. The image has to have the spec's size and the pixel format of
// its depth, or the announced lengths will not match the samples.
void writeLayerAndMask(FileHandle file, const PsdExportSpec& spec, TiledImage& image, const PsdRenderStep& render,
                       WriteLog& log, ProgressCount& progress)
{
    Bytes head;
    put32(head, layerSectionLength(spec));
    if (spec.depthBytes == 2 || spec.depthBytes == 4) {
        const char* mt = spec.depthBytes == 2 ? "Mt16" : "Mt32";
        const char* lr = spec.depthBytes == 2 ? "Lr16" : "Lr32";
        // These two zeros are the empty layer info and the empty global mask; at these depths the
        // layer is carried by the Lr16 or Lr32 block that follows.
        put32(head, 0);
        put32(head, 0);
        putText(head, "8BIM");
        putText(head, mt);
        put32(head, 0);
        putText(head, "8BIM");
        putText(head, lr);
    }
    // Serves as the layer info's own length at 8 bits and as the length of the Lr16 or Lr32 block
    // otherwise.
    put32(head, layerInfoLength(spec));
    put16(head, spec.layerCount);
    const Bytes record = psdLayerRecord(spec);
    putBytes(head, record);
    log.note(writeBytes(file, head.data(), static_cast<std::int64_t>(head.size())));

    // Asked once more before rendering, so that a request to stop spares the whole render step.
    progress.ask();
    if (render && !progress.stopped)
        render(image);
    // Rendering counts as one picture height of work, whether or not a render step was given.
    progress.add(spec.height);

    BufferedWriter w;
    beginBuffered(w, file);
    // This has to match the order of the channel IDs -1, 0, 1, 2 in psdLayerRecord, because
    // readers assign the planes by that list.
    constexpr int kChannelOrder[4] = {3, 0, 1, 2};  // transparency, red, green, blue
    for (int c : kChannelOrder) {
        // Each layer channel has its own compression word, the 2 bytes counted in channelLength.
        putSample16(w, 0);  // raw
        writeLayerPlane(w, image, c, progress);
        progress.planeDone(spec.height);
    }
    // The tail goes to the file directly, so the buffered samples must be out before it.
    flushBuffered(w);
    log.note(w.result);

    Bytes tail;
    if (spec.depthBytes == 1) {
        put32(tail, 0);  // global layer mask
    } else {
        const std::int64_t pad = paddedLayerInfo(spec) - (layerInfoLength(spec) + 4);
        for (std::int64_t i = 0; i < pad; ++i)
            put8(tail, 0);
        if (spec.depthBytes == 4) {
            putText(tail, "8BIM");
            putText(tail, "LMsk");
            // The length says 14 although 16 bytes follow: the two pad bytes are not counted here,
            // but they are part of the 68 in layerSectionLength.
            put32(tail, 14);
            putBytes(tail, kLayerMaskData);
            putText(tail, "8BIM");
            putText(tail, "Pat3");
            put32(tail, 0);
        }
    }
    log.note(writeBytes(file, tail.data(), static_cast<std::int64_t>(tail.size())));
}

void writeComposite(FileHandle file, const PsdExportSpec& spec, const TiledImage& image, WriteLog& log,
                    ProgressCount& progress)
{
    BufferedWriter w;
    beginBuffered(w, file);
    // Unlike the layer, the composite has a single compression word for all its planes.
    putSample16(w, 0);  // raw
    for (int c = 0; c < 3; ++c) {
        writeCompositePlane(w, image, c, progress);
        progress.planeDone(spec.height);
    }
    // The 16-bit header announces four channels, so a fourth plane of full-scale samples must
    // follow the colours. It is not part of the progress total.
    if (spec.depthBytes == 2) {
        const std::int64_t samples = std::int64_t{spec.width} * spec.height;
        for (std::int64_t i = 0; i < samples; ++i)
            putSample16(w, 65535);
    }
    flushBuffered(w);
    log.note(w.result);
}

}  // namespace

std::int32_t psdDepthBytes(std::int32_t hostBitsPerChannel)
{
    switch (hostBitsPerChannel) {
        case 16: return 2;
        case 32: return 4;
        default: return 1;
    }
}

PixelFormat psdPixelFormat(std::int32_t depthBytes)
{
    switch (depthBytes) {
        case 2: return PixelFormat::Rgba16;
        case 4: return PixelFormat::RgbaFloat;
        default: return PixelFormat::Rgba8;
    }
}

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
    // Uses the depth already stored in the spec, so that must be set first. The list is rebuilt
    // from empty on each call.
    std::vector<std::string>& list = spec.keywords;
    list.clear();
    if (spec.depthBytes == 4) {
        addKeyword(list, "HDR");
        addKeyword(list, "high dynamic range");
    }
    // The stored shape counts from 1 while the entries count from 0; a value outside the list adds
    // no keyword.
    if (settings.shape >= 1 && static_cast<std::size_t>(settings.shape) <= kShapeEnum.entries.size())
        addKeyword(list, kShapeEnum.entries[static_cast<std::size_t>(settings.shape) - 1].name);
    static constexpr const char* kStripeWords[4] = {"stripe_a", "stripe_b", "stripe_c", "stripe_d"};
    if (settings.stripeKind >= 1 && settings.stripeKind <= 4)
        addKeyword(list, kStripeWords[settings.stripeKind - 1]);
    static constexpr const char* kMergeWords[4] = {"merge_1", "merge_2", "merge_3", "merge_4"};
    if (settings.merge >= 1 && settings.merge <= 4)
        addKeyword(list, kMergeWords[settings.merge - 1]);
    if (settings.glue != 1)
        addKeyword(list, glueModeName(settings.glue));
}

PsdSize choosePsdSize(std::int32_t sizeMode, std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t width,
                      std::int32_t height)
{
    switch (sizeMode) {
        case 3:
            return {clampSide(width), clampSide(height)};
        case 2: {
            std::int64_t h = height;
            // Height follows the input's proportions: 1920 x 1080 at width 1000 gives 1080 * 1000
            // / 1920 = 562, truncated. The product is 64-bit so that it cannot overflow, and with
            // an input width of 0 the given height is used instead of dividing.
            if (inputWidth != 0)
                h = std::int64_t{inputHeight} * width / inputWidth;
            return {clampSide(width), clampSide(h)};
        }
        default:
            return {clampSide(inputWidth), clampSide(inputHeight)};
    }
}

std::vector<std::uint8_t> psdHeader(const PsdExportSpec& spec)
{
    Bytes out;
    putText(out, "8BPS");
    put16(out, 1);
    for (int i = 0; i < 6; ++i)
        put8(out, 0);
    // The fourth channel at 16 bits is the extra plane that writeComposite appends; the two must
    // change together.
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
        put32(out, 0);
    }
    return out;
}

std::vector<std::uint8_t> psdImageResources(const PsdExportSpec& spec, std::span<const std::uint8_t> iccProfile,
                                            const IptcDate& date)
{
    // The blocks are collected apart from the result because their total length has to stand in
    // front of them. The data buffer is reused, so it is cleared or reassigned before each
    // resource.
    Bytes blocks;
    Bytes data;

    for (std::int16_t v : kPrintRecord)
        put16(data, v);
    putResource(blocks, 1001, data);

    data.clear();
    for (int axis = 0; axis < 2; ++axis) {
        // 72 in 16.16 fixed point, written once for each axis.
        put32(data, 72 << 16);
        put16(data, 1);
        put16(data, 1);
    }
    putResource(blocks, 1005, data);

    data.assign(9, 0);
    data[8] = 1;
    putResource(blocks, 1011, data);

    data.clear();
    for (int channel = 0; channel < 4; ++channel) {
        put16(data, 0);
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

    // Appended without putResource, so buildIptcBlock has to deliver a finished block with its own
    // header and padding.
    putBytes(blocks, buildIptcBlock(spec.keywords, date));

    SoftwareMetadata software;
    buildSoftwareMetadata(software, false, false);
    putResource(blocks, 1058, std::span<const std::uint8_t>(software.bytes, static_cast<std::size_t>(software.length)));

    if (spec.depthBytes == 4) {
        data = {0x00, 0x01, 0x00, 0x00, 0x00, 0x0C};
        putResource(blocks, 1069, data);
        // One byte for each layer; resource 1026 below likewise takes two bytes for each, so both
        // grow with layerCount.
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

// The result is 114 bytes long, a number layerInfoLength relies on without calling this method.
// Any field added or removed here must be reflected there, or the section lengths become wrong.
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
    put8(out, 255);                           // opacity
    put8(out, 0);                             // clipping
    put8(out, spec.depthBytes == 4 ? 8 : 40); // flags
    put8(out, 0);                             // filler

    char name[64] = {};
    std::memcpy(name, kLayerName, sizeof kLayerName);
    // Turns the text into a length byte followed by the characters, in place. "layer 1" then takes
    // 1 + 7 = 8 bytes, already a multiple of 4; the zeroed array leaves room for the shift.
    toLengthPrefixed(name, sizeof name);
    const std::size_t nameLength = 1 + static_cast<std::uint8_t>(name[0]);
    const std::size_t padded = (nameLength + 3) / 4 * 4;

    // 48 is the mask length field (4), the blending range length field (4) and the ranges (5 * 8 =
    // 40). With the 8 name bytes the extra data is 56 long.
    put32(out, 48 + static_cast<std::int64_t>(padded));
    put32(out, 0);  // no layer mask
    put32(out, 40);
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
    // Doubling maps 16384 to 32768 and 32767 to 65534. Full scale is handled apart because 65536
    // would wrap to 0 in 16 bits.
    return static_cast<std::uint16_t>(v == 32768 ? 65535 : 2 * v);
}

std::uint8_t psdComposite8(std::int32_t row, std::int32_t column, std::int32_t channel, std::int32_t alpha)
{
    const std::int32_t a = clamp8(alpha);
    const std::int32_t c = clamp8(channel);
    const std::int32_t b = lightSquare(row, column) ? 255 : 204;
    // Alpha 0 yields the square and alpha 255 the colour exactly. Black at alpha 128 over a light
    // square gives 255 * 127 / 255 = 127.
    return static_cast<std::uint8_t>((b * (255 - a) + c * a) / 255);
}

std::uint16_t psdComposite16(std::int32_t row, std::int32_t column, std::int32_t channel, std::int32_t alpha)
{
    const std::int32_t a = clamp16(alpha);
    const std::int32_t c = clamp16(channel);
    // The 8-bit greys 255 and 204 times 128. Colour 32768 at alpha 16384 over a dark square gives
    // 16384 + 13056 = 29440, which psdSample16 doubles to 58880. The weights sum to 32768, so the
    // total stays within 2^30 and fits 32 bits.
    const std::int32_t b = lightSquare(row, column) ? 32640 : 26112;
    return psdSample16((a * c + b * (32768 - a)) >> 15);
}

FileResult writePsdFile(const char* path, const PsdExportSpec& spec, const PsdDocumentSources& sources)
{
    if (!specIsWritable(spec))
        return kPsdUnsupportedSize;

    // The image is allocated before the file is opened, so running out of memory leaves an
    // existing file untouched. From here on each way out must destroy it.
    TiledImage* image = createTiledImage(nullptr, spec.width, spec.height,
                                         psdPixelFormat(spec.depthBytes), kEdgeModeClamp);
    if (image == nullptr)
        return kPsdOutOfMemory;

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

    // The total is eight picture heights: one for rendering, four for the layer's planes and three
    // for the composite's.
    ProgressCount progress{&sources.progress, 0, std::int64_t{spec.height} * 8, &sources.keepGoing};
    writeLayerAndMask(file, spec, *image, sources.render, log, progress);
    if (!progress.stopped)
        writeComposite(file, spec, *image, log, progress);

    // Done after a stop or a failed write as well, so old content beyond the current position does
    // not remain and the file is closed in any case.
    log.note(truncateHere(file));
    log.note(closeFile(file));
    destroyTiledImage(image);
    // A stop by the caller outranks any write error; otherwise the first error noted is returned.
    return progress.stopped ? kPsdStopped : log.first;
}
