// The host services over FilterRecord; nothing here keeps state beyond one call.
#include "plugin/host_services.h"

#include <algorithm>
#include <cstdlib>

#include "settings/fourcc.h"

namespace {

// Reads and fills the host's filter record so that callers handle one rectangle type and plain
// yes-or-no answers. Rectangles pass through readRect and writeRect, which choose between the
// 16-bit fields and their 32-bit twins. A tile request first sets the record's rectangles, planes,
// rate and padding; advanceHost then hands control to the host, and the caller reads the delivered
// samples from the same record. Because the record is shared, a request must be complete before
// advanceHost runs, and requestNothing must follow setHostRequest when only input is wanted.
int16 clamp16(std::int32_t v)
{
    return static_cast<int16>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

// Shifted request edges are summed in 64 bits and saturate here instead of wrapping round.
std::int32_t clamp32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

PixelRect fromRect(const Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}
PixelRect fromVRect(const VRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}
Rect toRect(const PixelRect& r)
{
    return {clamp16(r.top), clamp16(r.left), clamp16(r.bottom), clamp16(r.right)};
}
VRect toVRect(const PixelRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

PixelRect readRect(const FilterRecord& fr, const Rect& small, VRect BigDocumentStruct::*big)
{
    // bigDocumentData is dereferenced only after uses32BitCoordinates has found it non-null.
    return uses32BitCoordinates(fr) ? fromVRect(fr.bigDocumentData->*big) : fromRect(small);
}

void writeRect(FilterRecord& fr, Rect& small, VRect BigDocumentStruct::*big, const PixelRect& r)
{
    // Only the form in use is written; the other keeps its earlier value.
    if (uses32BitCoordinates(fr))
        fr.bigDocumentData->*big = toVRect(r);
    else
        small = toRect(r);
}

// The smallest non-empty rectangle inside the filter area: a filter rectangle starting at top 10,
// left 20 gives {10, 20, 11, 21}.
PixelRect cornerPixel(const FilterRecord& fr)
{
    const PixelRect filter = getFilterRect(fr);
    return {filter.top, filter.left, filter.top + 1, filter.left + 1};
}

// Interleaved planes, sampling rate and edge replication, shared by both kinds of request.
void setPlanesRateAndPadding(FilterRecord& fr, std::int32_t s)
{
    fr.inLoPlane = fr.outLoPlane = 0;
    fr.inHiPlane = fr.outHiPlane = static_cast<int16>(fr.planes - 1);
    // Fixed is 16.16, so a rate of 2 becomes 131072. The cap keeps the product within 32 bits:
    // 32767 * 65536 is 2147418112, while 32768 * 65536 would overflow.
    const Fixed rate = static_cast<Fixed>(std::clamp<std::int32_t>(s, 1, 32767) * 65536);
    fr.inputRate = fr.maskRate = rate;
    fr.inputPadding = fr.outputPadding = fr.maskPadding = -1;
}

}  // namespace

bool uses32BitCoordinates(const FilterRecord& fr)
{
    return fr.bigDocumentData != nullptr && fr.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

PixelRect getFilterRect(const FilterRecord& fr)
{
    return readRect(fr, fr.filterRect, &BigDocumentStruct::filterRect32);
}
PixelRect getInRect(const FilterRecord& fr)
{
    return readRect(fr, fr.inRect, &BigDocumentStruct::inRect32);
}
PixelRect getOutRect(const FilterRecord& fr)
{
    return readRect(fr, fr.outRect, &BigDocumentStruct::outRect32);
}
PixelRect getMaskRect(const FilterRecord& fr)
{
    return readRect(fr, fr.maskRect, &BigDocumentStruct::maskRect32);
}

VPoint getFloatCoord(const FilterRecord& fr)
{
    if (uses32BitCoordinates(fr))
        return fr.bigDocumentData->floatCoord32;
    return {fr.floatCoord.v, fr.floatCoord.h};
}

void setInRect(FilterRecord& fr, const PixelRect& r)
{
    writeRect(fr, fr.inRect, &BigDocumentStruct::inRect32, r);
}
void setOutRect(FilterRecord& fr, const PixelRect& r)
{
    writeRect(fr, fr.outRect, &BigDocumentStruct::outRect32, r);
}
void setMaskRect(FilterRecord& fr, const PixelRect& r)
{
    writeRect(fr, fr.maskRect, &BigDocumentStruct::maskRect32, r);
}

void setHostRequest(FilterRecord& fr, const ParameterBlock& pb, const PixelRect& rect)
{
    const std::int32_t s = std::max<std::int32_t>(pb.previewScale, 1);
    const VPoint floatCoord = getFloatCoord(fr);
    // rect is already in reduced coordinates, so both offsets are divided by s before they are
    // added. Each quotient is truncated on its own: with s = 2, offsets 3 and 5 shift by 1 + 2 =
    // 3, not by 8 / 2 = 4.
    const std::int64_t dx = std::int64_t{floatCoord.h / s} + pb.viewOriginX / s;
    const std::int64_t dy = std::int64_t{floatCoord.v / s} + pb.viewOriginY / s;
    const PixelRect shifted{clamp32(rect.top + dy), clamp32(rect.left + dx), clamp32(rect.bottom + dy),
                            clamp32(rect.right + dx)};
    setInRect(fr, shifted);
    setOutRect(fr, shifted);
    // Without a mask, maskRect keeps whatever the record held before.
    if (fr.haveMask)
        setMaskRect(fr, shifted);
    setPlanesRateAndPadding(fr, s);
    fr.inPreDummyPlanes = fr.inPostDummyPlanes = 0;
    fr.outPreDummyPlanes = fr.outPostDummyPlanes = 0;
    fr.autoMask = false;
}

// Unlike setHostRequest, this takes area as it stands, adding no float or view offset, and leaves
// the dummy planes and autoMask alone.
void prepareHostRequest(FilterRecord& fr, const PixelRect& area, std::int32_t samplingRate)
{
    setInRect(fr, area);
    setOutRect(fr, area);
    setMaskRect(fr, fr.haveMask ? area : cornerPixel(fr));
    setPlanesRateAndPadding(fr, std::max<std::int32_t>(samplingRate, 1));
}

OSErr advanceHost(HostCall& call)
{
    // A record without advanceState gives an error code, so a caller's noErr test ends its tile
    // loop.
    const OSErr err = call.record->advanceState != nullptr ? call.record->advanceState() : OSErr{filterBadParameters};
    call.fail(err);
    return err;
}

OSErr requestHostRect(HostCall& call, const PixelRect& rect)
{
    setHostRequest(*call.record, *call.parameters, rect);
    return advanceHost(call);
}

// Leaves inRect alone, so a call after setHostRequest turns that request into an input-only one.
// Output and mask shrink to one corner pixel instead of becoming empty.
void requestNothing(FilterRecord& fr)
{
    const PixelRect corner = cornerPixel(fr);
    setOutRect(fr, corner);
    setMaskRect(fr, corner);
}

// Empties the input rectangle too, which requestNothing does not.
void clearRequests(FilterRecord& fr)
{
    const PixelRect empty{};
    setInRect(fr, empty);
    setOutRect(fr, empty);
    setMaskRect(fr, empty);
}

bool hostIs8Bit(const FilterRecord& fr)
{
    // Any depth up to 8 passes, zero included.
    return (fr.imageMode == plugInModeGrayScale || fr.imageMode == plugInModeRGBColor) && fr.depth <= 8;
}

bool hostIs16Bit(const FilterRecord& fr)
{
    return (fr.imageMode == plugInModeGray16 || fr.imageMode == plugInModeRGB48) && fr.depth == 16;
}

// Mode or depth alone is enough here, whereas the 8-bit and 16-bit tests need both to agree.
bool hostIs32Bit(const FilterRecord& fr)
{
    return fr.imageMode == plugInModeRGB96 || fr.imageMode == plugInModeGray32 || fr.depth == 32;
}

bool isGreyscaleHost(const FilterRecord& fr)
{
    // Counts planes, not modes: grey with one extra plane makes 2 and is still grey, while 3
    // planes can be read as red, green and blue.
    return fr.planes < 3;
}

bool hasEditableTransparency(const FilterRecord& fr)
{
    return fr.filterCase == filterCaseEditableTransparencyNoSelection ||
           fr.filterCase == filterCaseEditableTransparencyWithSelection;
}

bool hostCanPreview(const FilterRecord& fr)
{
    return fr.advanceState != nullptr && fr.displayPixels != nullptr;
}

bool hostSupportsReducedPreview(const FilterRecord& fr)
{
    return hostCanPreview(fr) && fr.samplingSupport != 0;
}

std::int32_t eightBitModeOf(std::int32_t imageMode)
{
    switch (imageMode) {
    case plugInModeGray16:
    case plugInModeGray32: return plugInModeGrayScale;
    case plugInModeRGB48:
    case plugInModeRGB96: return plugInModeRGBColor;
    case plugInModeLab48: return plugInModeLabColor;
    case plugInModeCMYK64: return plugInModeCMYKColor;
    case plugInModeDeepMultichannel: return plugInModeMultichannel;
    case plugInModeDuotone16: return plugInModeDuotone;
    // The modes returned above are not cases themselves, so applying the mapping twice changes
    // nothing more.
    default: return imageMode;
    }
}

bool isPspHost(const FilterRecord& fr)
{
    return fr.hostSig == fourCC("PSP8") || fr.hostSig == fourCC("PSP9");
}

bool bufferProcsUsable(const FilterRecord& fr)
{
    const BufferProcs* p = fr.bufferProcs;
    // The order matters: the pointers are read only once the table exists and its version and
    // entry count have matched.
    return p != nullptr && p->bufferProcsVersion == kCurrentBufferProcsVersion && p->numBufferProcs >= 6 &&
           p->allocateProc != nullptr && p->lockProc != nullptr && p->unlockProc != nullptr && p->freeProc != nullptr &&
           p->spaceProc != nullptr;
}

bool handleProcsUsable(const FilterRecord& fr)
{
    const HandleProcs* p = fr.handleProcs;
    return p != nullptr && p->handleProcsVersion == kCurrentHandleProcsVersion && p->numHandleProcs >= 8 &&
           p->newProc != nullptr && p->disposeProc != nullptr && p->getSizeProc != nullptr && p->setSizeProc != nullptr;
}

TileBuffer allocateTileBuffer(const FilterRecord& fr, std::size_t bytes)
{
    TileBuffer buffer;
    // The host takes a signed 32-bit size, so a larger request goes straight to calloc.
    if (bufferProcsUsable(fr) && bytes <= static_cast<std::size_t>(INT32_MAX)) {
        BufferID id = nullptr;
        if (fr.bufferProcs->allocateProc(static_cast<int32>(bytes), &id) == noErr && id != nullptr) {
            if (void* p = fr.bufferProcs->lockProc(id, true)) {
                buffer.pointer = p;
                buffer.hostBuffer = id;
                return buffer;
            }
            // An allocated buffer that cannot be locked is given back before the fallback, or it
            // would leak.
            fr.bufferProcs->freeProc(id);
        }
    }
    // calloc may return null for zero bytes, so at least one is asked for and null keeps meaning
    // failure.
    buffer.pointer = std::calloc(bytes > 0 ? bytes : 1, 1);
    return buffer;
}

void releaseTileBuffer(const FilterRecord& fr, TileBuffer& buffer)
{
    // hostBuffer tells which allocator owns the memory. For a host buffer, fr must still carry
    // working buffer procedures, as they are not tested again here.
    if (buffer.hostBuffer != nullptr) {
        const auto id = static_cast<BufferID>(buffer.hostBuffer);
        fr.bufferProcs->unlockProc(id);
        fr.bufferProcs->freeProc(id);
    } else {
        std::free(buffer.pointer);
    }
    // Clearing both fields makes a second release harmless, since free ignores null.
    buffer = TileBuffer{};
}

void disposeForeignHandle(const FilterRecord& fr, Handle handle)
{
    if (handle != nullptr && handleProcsUsable(fr))
        fr.handleProcs->disposeProc(handle);
}

void reportProgress(const FilterRecord& fr, std::int32_t done, std::int32_t total)
{
    if (fr.progressProc != nullptr)
        fr.progressProc(done, total);
}
