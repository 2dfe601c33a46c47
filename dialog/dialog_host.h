// What the dialog's controller needs of the module and the host, so that dialog/ stands below both: the
// image's geometry and kind, the host's preview capabilities and pending error, the preview renders, the
// host's display service and the undo files. The module implements it over the FilterRecord and render/.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialog/drawing_surface.h"
#include "image/pixel_rect.h"
#include "settings/settings.h"

// One preview render or source fetch: previewRect at a reduction and a pan origin, into a planar 8-bit
// buffer (planes one after another, each width x height bytes, rows of width bytes). The same values are
// in the records the controller works on (DialogRecords); they are repeated here so that a call stands alone.
struct PreviewRequest {
    PixelRect previewRect;
    std::int32_t scale = 1;
    std::int32_t viewOriginX = 0;
    std::int32_t viewOriginY = 0;
    std::uint8_t* buffer = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t planes = 0;
};

// What exportPsd answers when keepGoing stopped it (the host's userCanceledErr).
inline constexpr std::int32_t kPsdExportStopped = -128;

class DialogHost {
public:
    virtual ~DialogHost() = default;

    virtual PixelRect filterRect() const = 0;
    virtual std::int32_t planes() const = 0;
    virtual std::int32_t imageMode() const = 0;
    // 32-bit RGB or grey, or a depth of 32.
    virtual bool is32Bit() const = 0;
    // advanceState and displayPixels are both there.
    virtual bool hostCanPreview() const = 0;
    // hostCanPreview and the host samples at reduced rates.
    virtual bool hostSupportsReducedPreview() const = 0;

    // A result code other than 0 left by an earlier host request.
    virtual bool hostErrorPending() const = 0;
    virtual void clearHostError() = 0;
    // The result code the host reads after the call: 0 after OK, -128 (userCanceledErr) after Cancel.
    virtual void setHostResult(std::int16_t code) = 0;
    // The PSD export of the records' psdWidth x psdHeight into path, written whole or not at all; keepGoing
    // is asked between its steps and a false answer stops it. Answers 0, kPsdExportStopped, or the file or
    // export error.
    virtual std::int32_t exportPsd(const std::string& path, const std::function<bool()>& keepGoing) = 0;
    // The maker's website in the system's browser.
    virtual void openWebsite() = 0;

    // The filtered picture (renderToPreviewBuffer) and the unfiltered source (fetchPreviewSource) of the
    // request. Settings are those of the records at the time of the call.
    virtual void renderPreview(const PreviewRequest& request) = 0;
    virtual void fetchPreviewSource(const PreviewRequest& request) = 0;

    // The host's displayPixels: the request's buffer as a planar 8-bit pixel map (bounds previewRect, image
    // mode eightBitModeOf the image's), drawn with its top-left corner at (row, column) of surface.
    virtual void displayPreview(const PreviewRequest& request, std::int32_t row, std::int32_t column,
                                DrawingSurface& surface) = 0;

    // A copy of the host's ICC profile of the image (empty when it offers none), for the pictures of the
    // presets page.
    virtual std::vector<std::uint8_t> hostColourProfile() const = 0;

    // The undo file of slot 0 or 1 (a preset file with the module's thumbnail); failures are ignored.
    virtual void writeUndoFile(int slot, const Settings& settings) = 0;
    virtual void readUndoFile(int slot, Settings& settings) = 0;

    // The host's displayPixels for an interleaved 8-bit RGB picture (3 bytes a pixel, rows of rowBytes),
    // drawn with its top-left corner at (row, column) of surface: the thumbnail well.
    virtual void displayRgbPicture(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                                   std::int32_t rowBytes, std::int32_t row, std::int32_t column,
                                   DrawingSurface& surface) = 0;
    // The memory-dots gallery page at pagePath: every slot marked in holds rendered from its dot file onto the
    // image at up to 300 pixels; an older page is replaced only by a whole new one. Settings and the preset
    // thumbnail are the same afterwards. A dot whose file cannot be read is left off; leftOff names those
    // with the reasons ("dot 3 (no such file)"), empty when none. False when the page could not be written,
    // also when no dot could be read.
    virtual bool writeMemoryDotsPage(const std::string& pagePath, const std::array<bool, kMemoryDotCount>& holds,
                                     std::string& leftOff) = 0;
};
