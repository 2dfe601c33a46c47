// The FilterRecord host: fills the record for an image, delivers requested rectangles with edge
// replication and sampling, and takes back what the module wrote into outData.
#include "hostkit/filter_host.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "hostkit/memory.h"

namespace hostkit {

namespace {

constexpr std::uint32_t kHostSignature = piCode("PRSM");
constexpr std::int64_t kMaxRequestBytes = std::int64_t(1) << 31;

// advanceState and progressProc take no context: they reach the host whose call is running.
FilterHost* activeHost = nullptr;

extern "C" OSErr hostAdvanceState()
{
    if (!activeHost)
        return paramErr;
    try {
        return activeHost->advance();
    } catch (...) {
        return memFullErr;
    }
}

extern "C" void hostProgress(int32 done, int32 total)
{
    if (!activeHost || !activeHost->onProgress)
        return;
    try {
        activeHost->onProgress(done, total);
    } catch (...) {
    }
}

extern "C" Boolean hostAbort()
{
    return false;
}

extern "C" OSErr hostDisplayPixels(const PSPixelMap* source, const VRect* srcRect, int32 dstRow, int32 dstCol,
                                   void* platformContext)
{
    return drawPixelMap(source, srcRect, dstRow, dstCol, platformContext);
}

int16 clamp16(std::int32_t v)
{
    return static_cast<int16>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

Rect toRect(const VRect& r)
{
    return Rect{clamp16(r.top), clamp16(r.left), clamp16(r.bottom), clamp16(r.right)};
}

VRect toVRect(const Rect& r)
{
    return VRect{r.top, r.left, r.bottom, r.right};
}

bool isEmpty(const VRect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

bool overlap(const VRect& a, const VRect& b)
{
    return !isEmpty(a) && !isEmpty(b) && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The part of the image an input request reads at rate 1: the rectangle within the image; edge replication
// reads the nearest pixels inside it, so a rectangle beyond an edge reads that edge's row or column. Other
// rates sample from anywhere: the whole image.
VRect imageRead(const HostImage& image, const VRect& rect, Fixed rate)
{
    if (isEmpty(rect) || image.width <= 0 || image.height <= 0)
        return VRect{};
    if (rate != (1 << 16))
        return VRect{0, 0, image.height, image.width};
    return VRect{std::clamp(rect.top, 0, image.height - 1), std::clamp(rect.left, 0, image.width - 1),
                 std::clamp(rect.bottom, 1, image.height), std::clamp(rect.right, 1, image.width)};
}

VRect insideImage(const HostImage& image, const VRect& rect)
{
    const VRect r{std::max(rect.top, 0), std::max(rect.left, 0), std::min(rect.bottom, image.height),
                  std::min(rect.right, image.width)};
    return isEmpty(r) ? VRect{} : r;
}

// More separate written parts than this and the host keeps the original rather than search them.
constexpr std::size_t kMaxWrittenParts = 256;

std::int32_t floorScaled(std::int32_t coordinate, Fixed rate)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(coordinate) * rate) >> 16);
}

// The sample range of an image: 255, 32768, or 1.0 for floats.
double fullScale(int depth)
{
    return depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
}

// One request served from a copy: the rectangle in request coordinates, the planes, the rate and what
// fills the parts outside the image.
struct CopyRequest {
    VRect rect;
    int lo = 0;
    int n = 1;  // planes delivered, from lo
    Fixed rate = 1 << 16;
    int16 padding = -1;
    bool matte = false;
    double background = 0.0;  // what transparent pixels are matted against
};

// Marks a column that takes the padding pixel instead of an image pixel.
constexpr std::size_t kPadded = SIZE_MAX;
// Columns handled at a time: their source offsets are computed once for all rows.
constexpr std::int64_t kColumnChunk = 2048;

// Image rows a sampled request is ahead of itself in bringing into the cache: rows far apart in the image
// are separate short streams that the processor's own prefetching picks up too late.
constexpr std::int64_t kPrefetchRows = 4;

// Copies count pixels of N bytes: column i from row + offsets[i], or the padding pixel; with an ahead row,
// also asks for the same columns of that row.
template <std::size_t N>
void copyColumns(std::uint8_t* dst, const std::uint8_t* row, const std::size_t* offsets, std::int64_t count,
                 const std::uint8_t* padded, const std::uint8_t* ahead)
{
    if (ahead == nullptr) {
        for (std::int64_t i = 0; i < count; ++i, dst += N)
            std::memcpy(dst, offsets[i] == kPadded ? padded : row + offsets[i], N);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i, dst += N) {
        const bool pad = offsets[i] == kPadded;
        __builtin_prefetch(pad ? padded : ahead + offsets[i], 0, 1);
        std::memcpy(dst, pad ? padded : row + offsets[i], N);
    }
}

void copyColumnsOfSize(std::size_t pixelBytes, std::uint8_t* dst, const std::uint8_t* row, const std::size_t* offsets,
                       std::int64_t count, const std::uint8_t* padded, const std::uint8_t* ahead)
{
    switch (pixelBytes) {
    case 1: return copyColumns<1>(dst, row, offsets, count, padded, ahead);
    case 2: return copyColumns<2>(dst, row, offsets, count, padded, ahead);
    case 3: return copyColumns<3>(dst, row, offsets, count, padded, ahead);
    case 4: return copyColumns<4>(dst, row, offsets, count, padded, ahead);
    case 6: return copyColumns<6>(dst, row, offsets, count, padded, ahead);
    case 8: return copyColumns<8>(dst, row, offsets, count, padded, ahead);
    case 12: return copyColumns<12>(dst, row, offsets, count, padded, ahead);
    case 16: return copyColumns<16>(dst, row, offsets, count, padded, ahead);
    default:
        for (std::int64_t i = 0; i < count; ++i, dst += pixelBytes)
            std::memcpy(dst, offsets[i] == kPadded ? padded : row + offsets[i], pixelBytes);
    }
}

// Where a matted pixel's samples are: the delivered planes start at plane lo, the first colour ones of
// them are matted, and the alpha sample that weighs them is plane alpha of the image pixel.
struct MatteLayout {
    int lo = 0;
    int n = 1;       // planes delivered
    int colour = 0;  // delivered planes that are colour samples: the ones matted
    int alpha = 0;
};

template <typename Sample>
Sample loadSample(const std::uint8_t* p)
{
    Sample s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

template <typename Sample>
void storeSample(std::uint8_t* p, Sample s)
{
    std::memcpy(p, &s, sizeof s);
}

// Mattes count pixels: column i from row + offsets[i], or the padding pixel unmatted. weighOver(alpha) gives
// the function that puts one colour sample of that pixel over the background; other samples are copied.
// Colour and N, when not 0, are m.colour and m.n fixed at compile time.
template <typename Sample, int Colour, int N, typename WeighOver>
void matteColumns(std::uint8_t* dst, const std::uint8_t* row, const std::size_t* offsets, std::int64_t count,
                  const std::uint8_t* padded, const MatteLayout& m, WeighOver weighOver)
{
    constexpr std::size_t bps = sizeof(Sample);
    const int colour = Colour ? Colour : m.colour, n = N ? N : m.n;  // locals: stores through dst may alias m
    const std::size_t pixelBytes = static_cast<std::size_t>(n) * bps;
    const std::size_t alpha = static_cast<std::size_t>(m.alpha) * bps;
    const std::size_t lo = static_cast<std::size_t>(m.lo) * bps;
    for (std::int64_t i = 0; i < count; ++i, dst += pixelBytes) {
        if (offsets[i] == kPadded) {
            std::memcpy(dst, padded, pixelBytes);
            continue;
        }
        const std::uint8_t* pixel = row + offsets[i];
        const auto over = weighOver(loadSample<Sample>(pixel + alpha));
        const std::uint8_t* src = pixel + lo;
        int p = 0;
        for (; p < colour; ++p)
            storeSample<Sample>(dst + p * bps, over(loadSample<Sample>(src + p * bps)));
        for (; p < n; ++p)
            storeSample<Sample>(dst + p * bps, loadSample<Sample>(src + p * bps));
    }
}

// 8 bits: s = (s a + bg (255 - a) + 127) / 255 truncated, with bg 0, 127.5 or 255. The numerator X is a
// multiple of 1/2 below 2^16, exact in a double, so X / 255 is an integer or at least 1/510 away from one,
// far more than the rounding error of the double quotient; truncating it is floor(2X / 510), which the
// tables hold for every sample and alpha of each background.
auto weighOver8(double background)
{
    using Table = std::array<std::uint8_t, 256 * 256>;
    static const std::array<Table, 3> tables = [] {
        std::array<Table, 3> t{};
        for (std::uint32_t b = 0; b < 3; ++b)
            for (std::uint32_t a = 0; a < 256; ++a)
                for (std::uint32_t s = 0; s < 256; ++s)
                    t[b][a * 256 + s] = static_cast<std::uint8_t>((2 * s * a + b * 255 * (255 - a) + 254) / 510);
        return t;
    }();
    const std::uint8_t* table = tables[static_cast<std::size_t>(background * 2.0 / 255.0)].data();
    return [table](std::uint8_t a) {
        const std::uint8_t* row = table + a * 256;
        return [row](std::uint8_t s) { return row[s]; };
    };
}

// 16 bits: v = (v a + bg (32768 - a) + 16384) / 32768 truncated toward zero, with bg 0, 16384 or 32768. The
// numerator is an integer below 2^33 in magnitude, exact in a double, and dividing by 2^15 is exact, so the
// integer quotient, which also truncates toward zero, is the same number. Only samples above 32768 can take
// it out of the 16-bit range; it then keeps its low 16 bits.
auto weighOver16(double background)
{
    const std::int64_t bg = static_cast<std::int64_t>(background);
    return [bg](std::uint16_t a) {
        const std::int64_t weight = a;
        const std::int64_t rest = bg * (32768 - weight) + 16384;
        return [weight, rest](std::uint16_t v) { return static_cast<std::uint16_t>((v * weight + rest) / 32768); };
    };
}

// 32-bit floats: f = f a + bg (1 - a) in double, rounded to float; NaN and infinities pass as they come.
auto weighOverFloat(double background)
{
    return [background](float alpha) {
        const double a = alpha;
        const double rest = background * (1.0 - a);
        return [a, rest](float f) { return static_cast<float>(f * a + rest); };
    };
}

// Whole pixels of grey and RGB layers, the usual requests, get loops of fixed length.
template <typename Sample, typename WeighOver>
void matteColumnsOfLayout(std::uint8_t* dst, const std::uint8_t* row, const std::size_t* offsets, std::int64_t count,
                          const std::uint8_t* padded, const MatteLayout& m, WeighOver weighOver)
{
    if (m.colour == 3 && m.n == 4)
        return matteColumns<Sample, 3, 4>(dst, row, offsets, count, padded, m, weighOver);
    if (m.colour == 1 && m.n == 2)
        return matteColumns<Sample, 1, 2>(dst, row, offsets, count, padded, m, weighOver);
    matteColumns<Sample, 0, 0>(dst, row, offsets, count, padded, m, weighOver);
}

// Colour over the background by each pixel's alpha; the alpha sample itself is delivered unchanged.
void matteColumnsOfDepth(const HostImage& from, const CopyRequest& q, std::uint8_t* dst, const std::uint8_t* row,
                         const std::size_t* offsets, std::int64_t count, const std::uint8_t* padded)
{
    const MatteLayout m{q.lo, q.n, std::clamp(from.colourPlanes - q.lo, 0, q.n), from.colourPlanes};
    switch (from.depth) {
    case 8: return matteColumnsOfLayout<std::uint8_t>(dst, row, offsets, count, padded, m, weighOver8(q.background));
    case 16: return matteColumnsOfLayout<std::uint16_t>(dst, row, offsets, count, padded, m, weighOver16(q.background));
    default: return matteColumnsOfLayout<float>(dst, row, offsets, count, padded, m, weighOverFloat(q.background));
    }
}

// The pixel a request's padding stands for: a constant padding value is a byte value, brought to the
// image's sample scale, in every delivered plane; zeros for any other padding.
std::vector<std::uint8_t> paddingPixel(const HostImage& from, const CopyRequest& q)
{
    const std::size_t bps = from.bytesPerSample();
    std::vector<std::uint8_t> fill(static_cast<std::size_t>(q.n) * bps, 0);
    if (q.padding >= 0 && q.padding <= 255) {
        std::uint8_t sample[4] = {};
        if (from.depth == 8)
            sample[0] = static_cast<std::uint8_t>(q.padding);
        else if (from.depth == 16) {
            const std::uint16_t v = static_cast<std::uint16_t>((q.padding * 32768 + 127) / 255);
            std::memcpy(sample, &v, 2);
        } else {
            const float f = static_cast<float>(q.padding) / 255.0f;
            std::memcpy(sample, &f, 4);
        }
        for (int p = 0; p < q.n; ++p)
            std::memcpy(fill.data() + p * bps, sample, bps);
    }
    return fill;
}

// Writes every pixel of the request into out (rows rowBytes apart): the image pixel at floor(coordinate x rate)
// in each direction, the nearest edge pixel outside the image for padding -1, the padding value for other
// paddings, and paramErr for padding -3 when any pixel lies outside.
OSErr copyRequest(const HostImage& from, const CopyRequest& q, std::uint8_t* out, std::size_t rowBytes)
{
    const std::int64_t w = std::int64_t(q.rect.right) - q.rect.left;
    const std::int64_t h = std::int64_t(q.rect.bottom) - q.rect.top;
    const std::size_t bps = from.bytesPerSample();
    const std::size_t pixelBytes = static_cast<std::size_t>(q.n) * bps;
    const std::size_t imagePixel = from.pixelBytes();
    const bool padded = q.padding != -1;
    if ((from.width == 0 || from.height == 0) && !padded)
        return paramErr;  // no edge pixel to replicate

    const std::vector<std::uint8_t> fill = paddingPixel(from, q);

    // At rate 1 with every plane, the columns inside the image are one run of bytes in each row.
    const bool wholeRuns = q.rate == (1 << 16) && !q.matte && q.n == from.planes();
    std::size_t offsets[kColumnChunk];
    for (std::int64_t x0 = 0; x0 < w; x0 += kColumnChunk) {
        const std::int64_t count = std::min(kColumnChunk, w - x0);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int32_t sx = floorScaled(static_cast<std::int32_t>(q.rect.left + x0 + i), q.rate);
            if ((sx < 0 || sx >= from.width) && padded) {
                if (q.padding == -3)
                    return paramErr;
                offsets[i] = kPadded;
            } else {
                offsets[i] = static_cast<std::size_t>(std::clamp(sx, 0, from.width - 1)) * imagePixel;
            }
        }
        std::int64_t runBegin = 0, runEnd = 0;  // the run within this chunk, as column indices
        if (wholeRuns) {
            runBegin = std::clamp<std::int64_t>(-std::int64_t(q.rect.left) - x0, 0, count);
            runEnd = std::clamp<std::int64_t>(std::int64_t(from.width) - q.rect.left - x0, runBegin, count);
        }
        for (std::int64_t y = 0; y < h; ++y) {
            std::int32_t sy = floorScaled(static_cast<std::int32_t>(q.rect.top + y), q.rate);
            std::uint8_t* dst =
                out + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x0) * pixelBytes;
            if ((sy < 0 || sy >= from.height) && padded) {
                if (q.padding == -3)
                    return paramErr;
                for (std::int64_t i = 0; i < count; ++i, dst += pixelBytes)
                    std::memcpy(dst, fill.data(), pixelBytes);
                continue;
            }
            sy = std::clamp(sy, 0, from.height - 1);
            const std::uint8_t* imageRow = from.pixel(0, sy);
            const std::uint8_t* planes = imageRow + static_cast<std::size_t>(q.lo) * bps;
            const std::uint8_t* ahead = nullptr;
            if (q.rate > (1 << 16) && y + kPrefetchRows < h) {
                const std::int32_t sa = floorScaled(static_cast<std::int32_t>(q.rect.top + y + kPrefetchRows), q.rate);
                if (!padded || (sa >= 0 && sa < from.height))
                    ahead = from.pixel(0, std::clamp(sa, 0, from.height - 1)) + static_cast<std::size_t>(q.lo) * bps;
            }
            if (q.matte) {
                matteColumnsOfDepth(from, q, dst, imageRow, offsets, count, fill.data());
                continue;
            }
            copyColumnsOfSize(pixelBytes, dst, planes, offsets, runBegin, fill.data(), ahead);
            if (runEnd > runBegin)
                std::memcpy(dst + static_cast<std::size_t>(runBegin) * pixelBytes, planes + offsets[runBegin],
                            static_cast<std::size_t>(runEnd - runBegin) * pixelBytes);
            copyColumnsOfSize(pixelBytes, dst + static_cast<std::size_t>(runEnd) * pixelBytes, planes, offsets + runEnd,
                              count - runEnd, fill.data(), ahead);
        }
    }
    return noErr;
}

}  // namespace

FilterHost::FilterHost(HostImage& image, const HostSetup& setup)
    : image_(image), source_(setup.readOnly || setup.rereadOriginal ? HostImage{} : copyImage(image)),
      keepsOriginal_(!setup.readOnly && !setup.rereadOriginal), readOnly_(setup.readOnly),
      rereadOriginal_(setup.readOnly ? nullptr : setup.rereadOriginal), filterCases_(setup.filterCases)
{
    if (setup.mask) {
        const HostImage& m = *setup.mask;
        if (m.colourPlanes != 1 || m.hasAlpha || m.depth != 8 || m.width != image.width || m.height != image.height)
            throw std::invalid_argument("the mask must be grey 8-bit and of the image's size");
        mask_ = m;
    }
    handleProcs = makeHandleProcs();
    bufferProcs = makeBufferProcs();
    readDescriptorProcs = makeReadDescriptorProcs();
    writeDescriptorProcs = makeWriteDescriptorProcs();
    descriptorParameters.descriptorParametersVersion = kCurrentDescriptorParametersVersion;
    descriptorParameters.playInfo = plugInDialogDontDisplay;
    descriptorParameters.recordInfo = plugInDialogOptional;
    descriptorParameters.descriptor = nullptr;
    descriptorParameters.readDescriptorProcs = &readDescriptorProcs;
    descriptorParameters.writeDescriptorProcs = &writeDescriptorProcs;

    const VRect whole{0, 0, image.height, image.width};
    bigDocument.PluginUsing32BitCoordinates = setup.useBigDocument ? 1 : 0;
    bigDocument.imageSize32 = VPoint{image.height, image.width};
    bigDocument.filterRect32 = whole;
    bigDocument.floatCoord32 = VPoint{0, 0};
    bigDocument.wholeSize32 = VPoint{image.height, image.width};

    FilterRecord& r = record;
    r.abortProc = hostAbort;
    r.progressProc = hostProgress;
    r.parameters = nullptr;
    r.imageSize = Point{clamp16(image.height), clamp16(image.width)};
    r.planes = static_cast<int16>(image.planes());
    r.filterRect = toRect(whole);
    r.maxSpace = 1 << 30;
    r.bufferSpace = 0;
    r.inLoPlane = r.outLoPlane = 0;
    r.inHiPlane = r.outHiPlane = static_cast<int16>(image.planes() - 1);
    r.isFloating = false;
    r.haveMask = mask_ ? 1 : 0;
    r.autoMask = true;
    r.hostSig = kHostSignature;
    r.imageMode = static_cast<int16>(imageModeOf(image));
    r.imageHRes = r.imageVRes = 72 << 16;
    r.floatCoord = Point{0, 0};
    r.wholeSize = r.imageSize;
    r.platformData = &platformData;
    r.bufferProcs = &bufferProcs;
    r.displayPixels = setup.offerDisplayPixels ? hostDisplayPixels : nullptr;
    r.handleProcs = &handleProcs;
    r.supportsDummyChannels = false;
    r.supportsAlternateLayouts = false;
    r.filterCase = static_cast<int16>(
        image.hasAlpha
            ? (mask_ ? filterCaseEditableTransparencyWithSelection : filterCaseEditableTransparencyNoSelection)
            : (mask_ ? filterCaseFlatImageWithSelection : filterCaseFlatImageNoSelection));
    r.advanceState = hostAdvanceState;
    r.supportsAbsolute = false;
    r.supportsPadding = true;
    r.inputPadding = r.outputPadding = r.maskPadding = -1;
    r.samplingSupport = setup.offerReducedPreviews ? 2 : 0;
    r.inputRate = r.maskRate = 1 << 16;
    if (image.hasAlpha) {
        r.inLayerPlanes = r.outLayerPlanes = static_cast<int16>(image.colourPlanes);
        r.inTransparencyMask = r.outTransparencyMask = 1;
    } else {
        r.inNonLayerPlanes = r.outNonLayerPlanes = static_cast<int16>(image.planes());
    }
    r.descriptorParameters = &descriptorParameters;
    r.sSPBasic = nullptr;
    r.depth = image.depth;
    r.errorString = &errorText;
    if (!image.iccProfile.empty()) {
        r.iCCprofileData = newHandleWith(image.iccProfile.data(), image.iccProfile.size());
        r.iCCprofileSize = static_cast<int32>(image.iccProfile.size());
        r.canUseICCProfiles = 1;
    }
    r.bigDocumentData = &bigDocument;
}

FilterHost::~FilterHost()
{
    if (activeHost == this)
        activeHost = nullptr;
    disposeHandle(record.iCCprofileData);
    disposeHandle(record.parameters);
    disposeHandle(reinterpret_cast<Handle>(dataSlot));
    disposeHandle(descriptorParameters.descriptor);
    // Freed tile buffers stay cached for the process's next host (batch's next picture, the bench's next
    // run): their memory is then already mapped, where fresh blocks cost a page fault per page on every
    // worker at once.
}

std::string FilterHost::reportedError() const
{
    return std::string(reinterpret_cast<const char*>(errorText + 1), errorText[0]);
}

int16 FilterHost::call(PluginMainProc entry, int16 selector)
{
    struct Active {
        FilterHost* previous;
        explicit Active(FilterHost* host) : previous(activeHost) { activeHost = host; }
        ~Active() { activeHost = previous; }
    };
    int16 result = 0;
    errorText[0] = 0;
    {
        const Active active(this);
        entry(selector, &record, &dataSlot, &result);
    }
    writeBack();
    return result;
}

int16 FilterHost::callCommand(PluginCommandProc command, const PICommandRequest& request, PICommandReply& reply)
{
    struct Active {
        FilterHost* previous;
        explicit Active(FilterHost* host) : previous(activeHost) { activeHost = host; }
        ~Active() { activeHost = previous; }
    };
    int16 result = 0;
    {
        const Active active(this);
        result = command(&request, &record, &dataSlot, &reply);
    }
    writeBack();
    return result;
}

bool FilterHost::requestsEmpty() const
{
    return isEmpty(inRect()) && isEmpty(outRect()) && isEmpty(maskRect());
}

VRect FilterHost::inRect() const
{
    if (record.bigDocumentData && record.bigDocumentData->PluginUsing32BitCoordinates)
        return record.bigDocumentData->inRect32;
    return toVRect(record.inRect);
}

VRect FilterHost::outRect() const
{
    if (record.bigDocumentData && record.bigDocumentData->PluginUsing32BitCoordinates)
        return record.bigDocumentData->outRect32;
    return toVRect(record.outRect);
}

VRect FilterHost::maskRect() const
{
    if (record.bigDocumentData && record.bigDocumentData->PluginUsing32BitCoordinates)
        return record.bigDocumentData->maskRect32;
    return toVRect(record.maskRect);
}

OSErr FilterHost::deliver(const HostImage& from, const VRect& rect, int lo, int hi, Fixed rate, int16 padding,
                          bool matte, bool mayPoint, ByteBuffer& buffer, void*& data, int32& rowBytes)
{
    buffer.clear();
    data = nullptr;
    rowBytes = 0;
    if (isEmpty(rect))
        return noErr;
    if (lo < 0 || hi < lo || hi >= from.planes() || rate <= 0)
        return paramErr;
    const std::int64_t w = std::int64_t(rect.right) - rect.left;
    const std::int64_t h = std::int64_t(rect.bottom) - rect.top;
    const std::size_t bps = from.bytesPerSample();
    const int n = hi - lo + 1;
    const std::int64_t row = w * n * static_cast<std::int64_t>(bps);
    if (row * h > kMaxRequestBytes || row > INT32_MAX)
        return memFullErr;

    // Whole pixels of the image's own rows at rate 1 are the image's storage itself.
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= from.width && rect.bottom <= from.height;
    if (mayPoint && inside && rate == (1 << 16) && !matte && n == from.planes() &&
        from.rowBytes() <= static_cast<std::size_t>(INT32_MAX)) {
        data = const_cast<std::uint8_t*>(from.pixel(rect.left, rect.top));
        rowBytes = static_cast<int32>(from.rowBytes());
        return noErr;
    }

    buffer.resize(static_cast<std::size_t>(row * h));
    rowBytes = static_cast<int32>(row);
    const double scale = fullScale(from.depth);
    const double background = inputMatte_ == 3 ? scale * 0.5 : inputMatte_ == 4 ? scale : 0.0;
    const CopyRequest request{rect, lo, n, rate, padding, matte, background};
    if (const OSErr err = copyRequest(from, request, buffer.data(), static_cast<std::size_t>(row)); err != noErr)
        return err;
    data = buffer.data();
    return noErr;
}

OSErr FilterHost::advance()
{
    writeBack();
    ++advanceCount_;
    FilterRecord& r = record;
    r.inData = r.outData = r.maskData = nullptr;
    r.inRowBytes = r.outRowBytes = r.maskRowBytes = 0;

    inputMatte_ = 0;
    if (filterCases_ && image_.hasAlpha && r.filterCase >= 1 && r.filterCase <= 7) {
        const int handling = (*filterCases_)[static_cast<std::size_t>(r.filterCase - 1)].inputHandling;
        if (handling >= 2 && handling <= 4)
            inputMatte_ = handling;
    }

    void* data = nullptr;
    const VRect in = inRect();
    const VRect out = outRect();
    const bool masked = r.autoMask && r.haveMask && mask_;
    // While the image itself is the original, a request that reads what the module may have written (or a
    // selection fade of pixels written before, which blends with the original) first gets the original.
    const VRect reads = imageRead(image_, in, r.inputRate);
    const VRect writes = readOnly_ ? VRect{} : insideImage(image_, out);
    // A module that writes in many separate pieces gets the original rather than have them all searched.
    if (!keepsOriginal_ &&
        (written_.size() > kMaxWrittenParts || mayHaveWritten(reads) || (masked && mayHaveWritten(writes))))
        if (const OSErr err = keepOriginal(); err != noErr)
            return err;
    // inData then points into the image only where outData cannot change it under the module's reading.
    OSErr err = deliver(source(), in, r.inLoPlane, r.inHiPlane, r.inputRate, r.inputPadding, inputMatte_ != 0,
                        keepsOriginal_ || !overlap(reads, writes), inBuffer_, data, r.inRowBytes);
    if (err != noErr)
        return err;
    r.inData = data;

    // outData holds the image as it stands, straight whatever the input's matte, as a host that copies the
    // source into the destination first: a module may read the pixels it is about to replace.
    // With the host applying the selection, what the module changed is found against a copy, and a read-only
    // run keeps the module's writes out of the image: both get outData as the host's copy.
    err = deliver(image_, out, r.outLoPlane, r.outHiPlane, 1 << 16, r.outputPadding, false, !masked && !readOnly_,
                  outBuffer_, data, r.outRowBytes);
    if (err != noErr) {
        r.inData = nullptr;
        return err;
    }
    r.outData = data;
    if (!keepsOriginal_)
        noteWritten(writes);
    outDelivery_ = Delivery{out, r.outLoPlane, r.outHiPlane, !outBuffer_.empty(), masked};
    pendingReport_ = !readOnly_ && !isEmpty(out);
    if (masked)
        deliveredOut_ = outBuffer_;

    if (r.haveMask && mask_) {
        err = deliver(*mask_, maskRect(), 0, 0, r.maskRate, r.maskPadding, false, true, maskBuffer_, data,
                      r.maskRowBytes);
        if (err != noErr) {
            r.inData = r.outData = nullptr;
            outDelivery_.active = false;
            return err;
        }
        r.maskData = data;
    }

    const int32 bps = static_cast<int32>(image_.bytesPerSample());
    r.inColumnBytes = (r.inHiPlane - r.inLoPlane + 1) * bps;
    r.inPlaneBytes = bps;
    r.outColumnBytes = (r.outHiPlane - r.outLoPlane + 1) * bps;
    r.outPlaneBytes = bps;
    return noErr;
}

OSErr FilterHost::keepOriginal()
{
    if (keepsOriginal_)
        return noErr;
    // Once reading it has failed it is not tried again for every later request of the run.
    if (!hostFailure_.empty())
        return readErr;
    try {
        HostImage original = rereadOriginal_ ? rereadOriginal_() : HostImage{};
        if (original.width != image_.width || original.height != image_.height ||
            original.colourPlanes != image_.colourPlanes || original.hasAlpha != image_.hasAlpha ||
            original.depth != image_.depth || original.samples.size() != image_.samples.size())
            throw std::runtime_error("the original image read again is not the image the filter started with");
        source_ = std::move(original);
    } catch (const std::exception& e) {
        hostFailure_ = e.what();
        return readErr;
    }
    keepsOriginal_ = true;
    written_.clear();
    written_.shrink_to_fit();
    return noErr;
}

bool FilterHost::mayHaveWritten(const VRect& rect) const
{
    return std::any_of(written_.begin(), written_.end(), [&](const VRect& w) { return overlap(w, rect); });
}

void FilterHost::noteWritten(const VRect& rect)
{
    if (isEmpty(rect))
        return;
    // A rectangle that continues the last one along its row joins it; a finished row of tiles then joins the
    // rows above it when it spans the same columns.
    if (!written_.empty()) {
        VRect& last = written_.back();
        if (last.top == rect.top && last.bottom == rect.bottom && last.right == rect.left) {
            last.right = rect.right;
        } else if (last.left == rect.left && last.right == rect.right && last.bottom == rect.top) {
            last.bottom = rect.bottom;
        } else if (!(rect.top >= last.top && rect.bottom <= last.bottom && rect.left >= last.left &&
                     rect.right <= last.right)) {
            written_.push_back(rect);
        }
        if (written_.size() >= 2) {
            const VRect below = written_.back();
            VRect& above = written_[written_.size() - 2];
            if (above.left == below.left && above.right == below.right && above.bottom == below.top) {
                above.bottom = below.bottom;
                written_.pop_back();
            }
        }
    } else {
        written_.push_back(rect);
    }
}

void FilterHost::reportOutputWritten(const VRect& rect, int planes)
{
    const std::int64_t w = std::max(0, std::min(rect.right, image_.width) - std::max(rect.left, 0));
    const std::int64_t h = std::max(0, std::min(rect.bottom, image_.height) - std::max(rect.top, 0));
    const std::int64_t total = std::int64_t{image_.width} * image_.height * image_.planes();
    if (total <= 0)
        return;
    samplesWritten_ += w * h * std::max(planes, 0);
    if (onOutputProgress)
        onOutputProgress(static_cast<int32>(std::min(samplesWritten_, total) * 1000 / total), 1000);
}

void FilterHost::writeBack()
{
    // The module is done with the output rectangle it asked for last, whether it wrote a copy or the image.
    if (pendingReport_) {
        pendingReport_ = false;
        reportOutputWritten(outDelivery_.rect, outDelivery_.hi - outDelivery_.lo + 1);
    }
    if (!outDelivery_.active)
        return;
    outDelivery_.active = false;
    if (readOnly_)
        return;
    const VRect& rect = outDelivery_.rect;
    const std::size_t bps = image_.bytesPerSample();
    const int n = outDelivery_.hi - outDelivery_.lo + 1;
    const std::size_t row = static_cast<std::size_t>(rect.right - rect.left) * n * bps;
    const bool masked = outDelivery_.masked;
    const std::int32_t top = std::max(rect.top, 0), bottom = std::min(rect.bottom, image_.height);
    const std::int32_t left = std::max(rect.left, 0), right = std::min(rect.right, image_.width);
    for (std::int32_t y = top; y < bottom; ++y) {
        if (!masked && n == image_.planes() && left < right) {
            const std::size_t offset =
                static_cast<std::size_t>(y - rect.top) * row + static_cast<std::size_t>(left - rect.left) * n * bps;
            std::memcpy(image_.pixel(left, y), outBuffer_.data() + offset,
                        static_cast<std::size_t>(right - left) * n * bps);
            continue;
        }
        for (std::int32_t x = left; x < right; ++x) {
            const std::size_t offset =
                static_cast<std::size_t>(y - rect.top) * row + static_cast<std::size_t>(x - rect.left) * n * bps;
            const std::uint8_t* written = outBuffer_.data() + offset;
            std::uint8_t* dst = image_.pixel(x, y) + outDelivery_.lo * bps;
            if (!masked) {
                std::memcpy(dst, written, n * bps);
                continue;
            }
            // The host applies the selection itself: only what the module changed, faded by the mask.
            if (std::memcmp(written, deliveredOut_.data() + offset, n * bps) == 0)
                continue;
            const double m = mask_->pixel(x, y)[0] / 255.0;
            for (int p = 0; p < n; ++p) {
                const int plane = outDelivery_.lo + p;
                const double s = sampleAt(source(), x, y, plane);
                HostImage& img = image_;
                double o;
                if (img.depth == 8)
                    o = written[p];
                else if (img.depth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, written + p * 2, 2);
                    o = v;
                } else {
                    float f;
                    std::memcpy(&f, written + p * 4, 4);
                    o = f;
                }
                const double blended = s + (o - s) * m;
                setSample(img, x, y, plane, img.depth == 32 ? blended : std::floor(blended + 0.5));
            }
        }
    }
}

void FilterHost::setDescriptor(const std::optional<Descriptor>& descriptor, int16 playMode)
{
    disposeHandle(descriptorParameters.descriptor);
    descriptorParameters.descriptor = descriptor ? newDescriptorHandle(*descriptor) : nullptr;
    descriptorParameters.playInfo = playMode;
    givenDescriptor_ = handleSerial(descriptorParameters.descriptor);
}

std::optional<Descriptor> FilterHost::writtenDescriptor() const
{
    const std::uint64_t serial = handleSerial(descriptorParameters.descriptor);
    if (serial == 0 || serial == givenDescriptor_)
        return std::nullopt;
    return descriptorFromHandle(descriptorParameters.descriptor);
}

OSErr drawPixelMap(const PSPixelMap* source, const VRect* srcRect, int32 dstRow, int32 dstCol, void* platformContext)
{
    auto* surface = static_cast<PIDrawingSurface*>(platformContext);
    if (!source || !srcRect || !surface || !surface->pixels || !source->baseAddr)
        return paramErr;
    if (source->imageMode != plugInModeGrayScale && source->imageMode != plugInModeRGBColor)
        return filterBadMode;
    const int planes = source->imageMode == plugInModeRGBColor ? 3 : 1;
    // Only the part of srcRect inside the map's bounds and, once placed, inside the surface is drawn.
    const std::int64_t top = std::max(srcRect->top, source->bounds.top);
    const std::int64_t left = std::max(srcRect->left, source->bounds.left);
    const std::int64_t bottom = std::min(srcRect->bottom, source->bounds.bottom);
    const std::int64_t right = std::min(srcRect->right, source->bounds.right);
    const auto* base = static_cast<const std::uint8_t*>(source->baseAddr);
    for (std::int64_t y = top; y < bottom; ++y) {
        const std::int64_t sy = dstRow + (y - srcRect->top);
        if (sy < 0 || sy >= surface->height)
            continue;
        for (std::int64_t x = left; x < right; ++x) {
            const std::int64_t sx = dstCol + (x - srcRect->left);
            if (sx < 0 || sx >= surface->width)
                continue;
            const std::uint8_t* p =
                base + (y - source->bounds.top) * source->rowBytes + (x - source->bounds.left) * source->colBytes;
            std::uint8_t* d = surface->pixels + sy * surface->rowBytes + sx * 4;
            for (int c = 0; c < 3; ++c)
                d[c] = p[(planes == 3 ? c : 0) * static_cast<std::int64_t>(source->planeBytes)];
            d[3] = 255;
        }
    }
    return noErr;
}

}  // namespace hostkit
