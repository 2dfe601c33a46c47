// The FilterRecord host: fills the record for an image, delivers requested rectangles with edge
// replication and sampling, and takes back what the module wrote into outData.
#include "hostkit/filter_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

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

std::int32_t floorScaled(std::int32_t coordinate, Fixed rate)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(coordinate) * rate) >> 16);
}

// The sample range of an image: 255, 32768, or 1.0 for floats.
double fullScale(int depth)
{
    return depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
}

}  // namespace

FilterHost::FilterHost(HostImage& image, const HostSetup& setup)
    : image_(image), source_(setup.readOnly ? HostImage{} : image), readOnly_(setup.readOnly),
      filterCases_(setup.filterCases)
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
    r.displayPixels = hostDisplayPixels;
    r.handleProcs = &handleProcs;
    r.supportsDummyChannels = false;
    r.supportsAlternateLayouts = false;
    r.filterCase = static_cast<int16>(image.hasAlpha ? (mask_ ? filterCaseEditableTransparencyWithSelection
                                                              : filterCaseEditableTransparencyNoSelection)
                                                     : (mask_ ? filterCaseFlatImageWithSelection
                                                              : filterCaseFlatImageNoSelection));
    r.advanceState = hostAdvanceState;
    r.supportsAbsolute = false;
    r.supportsPadding = true;
    r.inputPadding = r.outputPadding = r.maskPadding = -1;
    r.samplingSupport = 2;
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
}

int16 FilterHost::call(PluginMainProc entry, int16 selector)
{
    struct Active {
        FilterHost* previous;
        explicit Active(FilterHost* host) : previous(activeHost) { activeHost = host; }
        ~Active() { activeHost = previous; }
    };
    int16 result = 0;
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
                          bool matte, std::vector<std::uint8_t>& buffer, int32& rowBytes)
{
    buffer.clear();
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
    buffer.resize(static_cast<std::size_t>(row * h));
    rowBytes = static_cast<int32>(row);

    // A constant padding value is a byte value, brought to the image's sample scale.
    std::vector<std::uint8_t> fill(bps, 0);
    if (padding >= 0 && padding <= 255) {
        if (from.depth == 8)
            fill[0] = static_cast<std::uint8_t>(padding);
        else if (from.depth == 16) {
            const std::uint16_t v = static_cast<std::uint16_t>((padding * 32768 + 127) / 255);
            std::memcpy(fill.data(), &v, 2);
        } else {
            const float f = static_cast<float>(padding) / 255.0f;
            std::memcpy(fill.data(), &f, 4);
        }
    }

    const double scale = fullScale(from.depth);
    const double background = inputMatte_ == 3 ? scale * 0.5 : inputMatte_ == 4 ? scale : 0.0;
    // At rate 1 with every plane and no matting, the pixels inside the image are one run of bytes per row.
    const bool wholeRuns = rate == (1 << 16) && !matte && n == from.planes();
    for (std::int64_t y = 0; y < h; ++y) {
        std::int32_t sy = floorScaled(static_cast<std::int32_t>(rect.top + y), rate);
        const bool outY = sy < 0 || sy >= from.height;
        sy = std::clamp(sy, 0, from.height - 1);
        std::uint8_t* dst = buffer.data() + static_cast<std::size_t>(y * row);
        for (std::int64_t x = 0; x < w; ++x, dst += n * bps) {
            if (wholeRuns && !outY) {
                const std::int64_t first = rect.left + x;
                if (first >= 0 && first < from.width) {
                    const std::int64_t run = std::min<std::int64_t>(w - x, from.width - first);
                    std::memcpy(dst, from.pixel(static_cast<std::int32_t>(first), sy), static_cast<std::size_t>(run) * n * bps);
                    x += run - 1;
                    dst += (run - 1) * n * bps;
                    continue;
                }
            }
            std::int32_t sx = floorScaled(static_cast<std::int32_t>(rect.left + x), rate);
            const bool outside = outY || sx < 0 || sx >= from.width;
            if (outside && padding != -1) {
                if (padding == -3)
                    return paramErr;
                for (int p = 0; p < n; ++p)
                    std::memcpy(dst + p * bps, fill.data(), bps);
                continue;
            }
            sx = std::clamp(sx, 0, from.width - 1);
            const std::uint8_t* src = from.pixel(sx, sy);
            std::memcpy(dst, src + lo * bps, n * bps);
            if (!matte)
                continue;
            // Matting: colour over the background by the pixel's alpha, as the module's case info asks.
            const int alphaPlane = from.colourPlanes;
            const double a = [&] {
                if (from.depth == 8)
                    return double(src[alphaPlane]);
                if (from.depth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, src + alphaPlane * 2, 2);
                    return double(v);
                }
                float f;
                std::memcpy(&f, src + alphaPlane * 4, 4);
                return double(f);
            }();
            for (int p = lo; p <= hi && p < from.colourPlanes; ++p) {
                std::uint8_t* s = dst + (p - lo) * bps;
                if (from.depth == 8) {
                    s[0] = static_cast<std::uint8_t>((s[0] * a + background * (255 - a) + 127) / 255);
                } else if (from.depth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, s, 2);
                    v = static_cast<std::uint16_t>((v * a + background * (32768 - a) + 16384) / 32768);
                    std::memcpy(s, &v, 2);
                } else {
                    float f;
                    std::memcpy(&f, s, 4);
                    f = static_cast<float>(f * a + background * (1.0 - a));
                    std::memcpy(s, &f, 4);
                }
            }
        }
    }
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

    const VRect in = inRect();
    OSErr err = deliver(source(), in, r.inLoPlane, r.inHiPlane, r.inputRate, r.inputPadding, inputMatte_ != 0,
                        inBuffer_, r.inRowBytes);
    if (err != noErr)
        return err;
    r.inData = inBuffer_.empty() ? nullptr : inBuffer_.data();

    const VRect out = outRect();
    err = deliver(image_, out, r.outLoPlane, r.outHiPlane, 1 << 16, r.outputPadding, false, outBuffer_, r.outRowBytes);
    if (err != noErr) {
        r.inData = nullptr;
        return err;
    }
    r.outData = outBuffer_.empty() ? nullptr : outBuffer_.data();
    // With the host applying the selection, what the module changed is found against a copy.
    const bool masked = r.autoMask && r.haveMask && mask_;
    outDelivery_ = Delivery{out, r.outLoPlane, r.outHiPlane, r.outData != nullptr, masked};
    if (masked)
        deliveredOut_ = outBuffer_;

    if (r.haveMask && mask_) {
        err = deliver(*mask_, maskRect(), 0, 0, r.maskRate, r.maskPadding, false, maskBuffer_, r.maskRowBytes);
        if (err != noErr) {
            r.inData = r.outData = nullptr;
            outDelivery_.active = false;
            return err;
        }
        r.maskData = maskBuffer_.empty() ? nullptr : maskBuffer_.data();
    }

    const int32 bps = static_cast<int32>(image_.bytesPerSample());
    r.inColumnBytes = (r.inHiPlane - r.inLoPlane + 1) * bps;
    r.inPlaneBytes = bps;
    r.outColumnBytes = (r.outHiPlane - r.outLoPlane + 1) * bps;
    r.outPlaneBytes = bps;
    return noErr;
}

void FilterHost::writeBack()
{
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
            const std::size_t offset = static_cast<std::size_t>(y - rect.top) * row +
                                       static_cast<std::size_t>(left - rect.left) * n * bps;
            std::memcpy(image_.pixel(left, y), outBuffer_.data() + offset, static_cast<std::size_t>(right - left) * n * bps);
            continue;
        }
        for (std::int32_t x = left; x < right; ++x) {
            const std::size_t offset = static_cast<std::size_t>(y - rect.top) * row +
                                       static_cast<std::size_t>(x - rect.left) * n * bps;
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
            const std::uint8_t* p = base + (y - source->bounds.top) * source->rowBytes +
                                    (x - source->bounds.left) * source->colBytes;
            std::uint8_t* d = surface->pixels + sy * surface->rowBytes + sx * 4;
            for (int c = 0; c < 3; ++c)
                d[c] = p[(planes == 3 ? c : 0) * static_cast<std::int64_t>(source->planeBytes)];
            d[3] = 255;
        }
    }
    return noErr;
}

}  // namespace hostkit
