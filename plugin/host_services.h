// The services the host offers through FilterRecord, wrapped in the small operations the rest of the module
// calls: rectangles in the 16-bit or 32-bit form, tile requests, depth and format tests, availability
// tests, tile buffers with a platform-memory fallback, progress.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plugin/plugin_globals.h"
#include "image/pixel_rect.h"
#include "pluginapi/filter_record.h"
#include "render/render_host.h"

// Rectangles: the 32-bit form when bigDocumentData says the module uses it, the 16-bit form otherwise.
bool uses32BitCoordinates(const FilterRecord& fr);
PixelRect getFilterRect(const FilterRecord& fr);
VPoint getFloatCoord(const FilterRecord& fr);
PixelRect getInRect(const FilterRecord& fr);
PixelRect getOutRect(const FilterRecord& fr);
PixelRect getMaskRect(const FilterRecord& fr);
// Values beyond the 16-bit range are clamped into it when the 16-bit form is written.
void setInRect(FilterRecord& fr, const PixelRect& r);
void setOutRect(FilterRecord& fr, const PixelRect& r);
void setMaskRect(FilterRecord& fr, const PixelRect& r);

// Requests. The request operations read previewScale and the view origin of the ParameterBlock.
void setHostRequest(FilterRecord& fr, const ParameterBlock& pb, const PixelRect& rect);
void prepareHostRequest(FilterRecord& fr, const PixelRect& area, std::int32_t samplingRate);
// Calls advanceState and stores its result code as the selector's result, which it also returns.
OSErr advanceHost(HostCall& call);
OSErr requestHostRect(HostCall& call, const PixelRect& rect);
void requestNothing(FilterRecord& fr);
void clearRequests(FilterRecord& fr);

// Image format.
bool hostIs8Bit(const FilterRecord& fr);
bool hostIs16Bit(const FilterRecord& fr);
bool hostIs32Bit(const FilterRecord& fr);
bool isGreyscaleHost(const FilterRecord& fr);
bool hasEditableTransparency(const FilterRecord& fr);

// Display and host identity.
bool hostCanPreview(const FilterRecord& fr);
bool hostSupportsReducedPreview(const FilterRecord& fr);
std::int32_t eightBitModeOf(std::int32_t imageMode);
bool isPspHost(const FilterRecord& fr);

// Availability of the procedure tables.
bool bufferProcsUsable(const FilterRecord& fr);
bool handleProcsUsable(const FilterRecord& fr);

// A tile buffer from the host's buffer procedures (hostBuffer holds its BufferID) or from platform memory
// (hostBuffer null); pointer stays null when neither source can give the bytes.
TileBuffer allocateTileBuffer(const FilterRecord& fr, std::size_t bytes);
void releaseTileBuffer(const FilterRecord& fr, TileBuffer& buffer);

// Disposes a handle that the host created (the scripting descriptor) when the handle procedures are
// usable; without them the handle is left to the host, since this platform has no shared movable memory.
void disposeForeignHandle(const FilterRecord& fr, Handle handle);

void reportProgress(const FilterRecord& fr, std::int32_t done, std::int32_t total);
