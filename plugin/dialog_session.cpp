// The module's side of the dialog: the controller's host over the FilterRecord and render/, and one modal
// opening through the view library.
#include "plugin/dialog_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "dialog/dialog_controller.h"
#include "files/gallery_export.h"
#include "files/psd_export.h"
#include "files/website.h"
#include "files/working_files.h"
#include "io/browser.h"
#include "io/replace_file.h"
#include "io/working_folder.h"
#include "plugin/dialog_loader.h"
#include "plugin/host_services.h"
#include "image/tiled_image.h"
#include "plugin/host_profile.h"
#include "plugin/host_render.h"
#include "plugin/plugin_command.h"
#include "settings/settings_ops.h"

// Connects the dialog's controller to the host and the renderer. runDialog loads the view library,
// builds a controller over the module's records and blocks until the library's run entry answers.
// Meanwhile the controller calls back into ModuleDialogHost, which copies each preview request
// into the shared parameter block and globals before it renders or fetches, and draws finished
// pixels through the host's display service. Exports borrow those same records, so they save and
// restore them. The result travels in the HostCall, and failures to show the dialog go through
// reportError.
PSPixelMap previewPixelMap(const PreviewRequest& request, std::int32_t imageMode)
{
    const PixelRect& r = request.previewRect;
    PSPixelMap map{};
    map.version = kCurrentPixelMapVersion;
    map.bounds = VRect{r.top, r.left, r.bottom, r.right};
    map.imageMode = imageMode;
    map.rowBytes = request.width;
    map.colBytes = 1;
    // The buffer is planar: samples of a row are 1 byte apart and whole planes follow one another.
    // At 200 x 100 the next row is 200 bytes on and the next plane 20000.
    map.planeBytes = request.width * request.height;
    map.baseAddr = request.buffer;
    return map;
}

PSPixelMap rgbPixelMap(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, std::int32_t rowBytes)
{
    PSPixelMap map{};
    map.version = kCurrentPixelMapVersion;
    map.bounds = VRect{0, 0, height, width};
    map.imageMode = plugInModeRGBColor;
    map.rowBytes = rowBytes;
    // Interleaved pixels: the next pixel is 3 bytes on and the next colour 1 byte, so the green of
    // column x is at 3 * x + 1 in its row.
    map.colBytes = 3;
    map.planeBytes = 1;
    // The display service only reads the pixels.
    map.baseAddr = const_cast<std::uint8_t*>(rgb);
    return map;
}

namespace {

// The whole of map through the host's display service, its top-left corner at (row, column) of the surface.
// A display error draws nothing new; the dialog goes on with what the surface holds.
void drawPixelMap(const FilterRecord& fr, const PSPixelMap& map, std::int32_t row, std::int32_t column,
                  DrawingSurface& surface)
{
    PIDrawingSurface target{surface.pixels, surface.width, surface.height, surface.rowBytes};
    const VRect source = map.bounds;
    fr.displayPixels(&map, &source, row, column, &target);
}

}  // namespace

PixelRect ModuleDialogHost::filterRect() const
{
    return getFilterRect(*call_.record);
}

std::int32_t ModuleDialogHost::planes() const
{
    return call_.record->planes;
}

std::int32_t ModuleDialogHost::imageMode() const
{
    return call_.record->imageMode;
}

bool ModuleDialogHost::is32Bit() const
{
    const FilterRecord& fr = *call_.record;
    // Either sign is enough: one of the two 32-bit image modes, or a depth of 32 in another mode.
    return fr.imageMode == plugInModeRGB96 || fr.imageMode == plugInModeGray32 || fr.depth == 32;
}

bool ModuleDialogHost::hostCanPreview() const
{
    return ::hostCanPreview(*call_.record);
}

bool ModuleDialogHost::hostSupportsReducedPreview() const
{
    return ::hostSupportsReducedPreview(*call_.record);
}

bool ModuleDialogHost::hostErrorPending() const
{
    return !call_.ok();
}

void ModuleDialogHost::clearHostError()
{
    call_.fail(noErr);
}

void ModuleDialogHost::setHostResult(std::int16_t code)
{
    call_.fail(code);
}

std::int32_t ModuleDialogHost::exportPsd(const std::string& path, const std::function<bool()>& keepGoing)
{
    FilterRecord& fr = *call_.record;
    ParameterBlock& pb = *call_.parameters;
    PluginGlobals& g = *call_.globals;
    if (g.engineMemory == nullptr)
        return kPsdOutOfMemory;
    // The export renders at full size into an image of its own; the preview's records come back afterwards.
    const std::int32_t renderTarget = pb.renderTarget, previewScale = pb.previewScale, exportKind = pb.exportKind;
    const std::int32_t originX = pb.viewOriginX, originY = pb.viewOriginY;
    const PixelRect previewRect = g.previewRect;

    // A host error of the export is the export's; whatever the call held before comes back afterwards.
    const OSErr pending = call_.error();
    call_.fail(noErr);

    // One answer for the render and the writing: once the person has said stop, a render stopped part way
    // is never written.
    bool stopped = false;
    const std::function<bool()> goOn = [&keepGoing, &stopped] {
        if (!stopped && keepGoing && !keepGoing())
            stopped = true;
        return !stopped;
    };
    const HostProfile profile(fr);
    PsdDocumentSources sources;
    sources.render = imageRenderStep(call_, &goOn);
    sources.runBands = workerBandRunner();
    sources.iccProfile = profile.bytes();
    sources.keepGoing = goOn;
    ReplacementFile replacement;
    FileResult result = beginReplacement(path.c_str(), replacement);
    if (result == kFileOk) {
        result = ::exportPsd(pb, exportDepth(fr), replacement.temporary.c_str(), sources);
        // A document whose layer lacks its source pixels is not kept.
        if (result == kFileOk && !call_.ok())
            result = kFileReadFailed;
        result = finishReplacement(replacement, result);
    }
    call_.fail(pending);
    pb.renderTarget = renderTarget;
    pb.previewScale = previewScale;
    pb.exportKind = exportKind;
    pb.viewOriginX = originX;
    pb.viewOriginY = originY;
    g.previewRect = previewRect;
    return result;
}

void ModuleDialogHost::openWebsite()
{
    openInBrowser(kWebsiteAddress);
}

// The pixels are not copied: the globals point into the request's buffer, which must stay alive
// until another request replaces it or runDialog clears the pointer.
void ModuleDialogHost::useRequest(const PreviewRequest& request)
{
    ParameterBlock& pb = *call_.parameters;
    PluginGlobals& g = *call_.globals;
    pb.previewScale = request.scale;
    pb.viewOriginX = request.viewOriginX;
    pb.viewOriginY = request.viewOriginY;
    g.previewRect = request.previewRect;
    g.previewBuffer = request.buffer;
    g.previewWidth = request.width;
    g.previewHeight = request.height;
    g.previewPlanes = request.planes;
    // The size of one plane; the free fetchPreviewSource uses it to judge whether the fetched
    // rectangle fits.
    g.previewPlaneSize = request.width * request.height;
}

void ModuleDialogHost::renderPreview(const PreviewRequest& request)
{
    // Done before the tests, so the records follow the request even when nothing can be rendered.
    useRequest(request);
    if (request.buffer == nullptr || call_.globals->engineMemory == nullptr)
        return;
    ::renderToPreviewBuffer(call_, call_.globals->engineMemory->pattern);
}

void ModuleDialogHost::fetchPreviewSource(const PreviewRequest& request)
{
    useRequest(request);
    // Unlike renderPreview this does not ask for engineMemory, because fetching the source uses no
    // pattern.
    if (request.buffer == nullptr)
        return;
    ::fetchPreviewSource(call_);
}

void ModuleDialogHost::displayPreview(const PreviewRequest& request, std::int32_t row, std::int32_t column,
                                      DrawingSurface& surface)
{
    const FilterRecord& fr = *call_.record;
    if (fr.displayPixels == nullptr || request.buffer == nullptr || request.width <= 0 || request.height <= 0)
        return;
    // The buffer holds 8-bit samples whatever the document's depth, so the map names the 8-bit
    // counterpart of the document's mode.
    drawPixelMap(fr, previewPixelMap(request, eightBitModeOf(fr.imageMode)), row, column, surface);
}

std::vector<std::uint8_t> ModuleDialogHost::hostColourProfile() const
{
    const HostProfile profile(*call_.record);
    // A copy is returned because the lock, and with it the view, ends with this method. Without a
    // profile the vector is empty.
    return std::vector<std::uint8_t>(profile.bytes().begin(), profile.bytes().end());
}

void ModuleDialogHost::writeUndoFile(int slot, const Settings& settings)
{
    PluginGlobals& g = *call_.globals;
    // The writer marks its record with the file's format; the whole record is copied, vectors included.
    Settings copy = settings;
    // Passed when the module has no thumbnail, since the writer is always handed a picture.
    TiledImage none;
    ::writeUndoFile(slot, copy, g.presetThumbnail != nullptr ? *g.presetThumbnail : none, runPyramidStepsOnWorkers);
}

void ModuleDialogHost::readUndoFile(int slot, Settings& settings)
{
    PluginGlobals& g = *call_.globals;
    // Takes the thumbnail's place when there is none; whatever is read into it is dropped on
    // return.
    TiledImage none;
    ::readUndoFile(slot, settings, g.presetThumbnail != nullptr ? *g.presetThumbnail : none, nullptr,
                   runPyramidStepsOnWorkers);
}

void ModuleDialogHost::displayRgbPicture(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                                         std::int32_t rowBytes, std::int32_t row, std::int32_t column,
                                         DrawingSurface& surface)
{
    const FilterRecord& fr = *call_.record;
    if (fr.displayPixels == nullptr || rgb == nullptr || width <= 0 || height <= 0)
        return;
    drawPixelMap(fr, rgbPixelMap(rgb, width, height, rowBytes), row, column, surface);
}

bool ModuleDialogHost::writeMemoryDotsPage(const std::string& pagePath, const std::array<bool, kMemoryDotCount>& holds,
                                           std::string& leftOff)
{
    leftOff.clear();
    PluginGlobals& g = *call_.globals;
    if (g.engineMemory == nullptr || g.presetThumbnail == nullptr)
        return false;
    // The page replaces an older one only when it was written whole.
    ReplacementFile replacement;
    if (beginReplacement(pagePath.c_str(), replacement) != kFileOk)
        return false;
    const GalleryReport report = ::writeMemoryDotsPage(call_, *g.presetThumbnail, holds, replacement.temporary.c_str());
    leftOff = dotsLeftOffText(report);
    // A page of none of the dots it was asked for is not written.
    const bool none = report.cells == 0 && !report.dotsLeftOff.empty();
    const bool whole = report.result == kFileOk && report.picturesWritten == report.cells && call_.ok() && !none;
    return finishReplacement(replacement, whole ? kFileOk : kFileWriteFailed) == kFileOk && whole;
}

void reportError(HostCall& call, const std::string& text)
{
    // Set before the test for errorString, so the result code stands even when the host offers no
    // place for the text.
    call.fail(errReportString);
    Str255* out = call.record->errorString;
    if (out == nullptr)
        return;
    // A Str255 is one length byte and up to 255 characters, with no terminator: "abc" is stored as
    // 3, "a", "b", "c".
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    (*out)[0] = static_cast<std::uint8_t>(n);
    std::memcpy(*out + 1, text.data(), n);
}

DialogOutcome runDialog(HostCall& call, ModuleDialogHost& host)
{
    const DialogLibrary& library = dialogLibrary();
    if (library.run == nullptr) {
        reportError(call, library.problem);
        return DialogOutcome::NotShown;
    }
    PluginGlobals& g = *call.globals;
    int shown = -1;
    DialogRunRequest request{};
    request.structSize = sizeof request;
    std::string stateFolder;
    if (workingFolder(stateFolder))
        request.stateFolder = stateFolder.c_str();
    if (const PlatformData* platform = call.record->platformData)
        request.parentWindow = platform->hwnd;
    {
        DialogRecords records{
            *call.parameters,
            PreviewRecords{g.previewRect, g.previewBuffer, g.previewWidth, g.previewHeight, g.previewPlaneSize,
                           g.previewPlanes, g.previewArea, g.fitScale, g.effectiveFitScale},
            g.undoSlots,
            g.engineMemory->undoSnapshots,
            g.presetThumbnail,
            runPyramidStepsOnWorkers,
            g.dotPersistent,
            g.wellImage};
        DialogController controller(records, host);
        request.controller = &controller;
        shown = library.run(&request);
    }
    // The controller owned the preview buffer; nothing may point into it after the dialog.
    g.previewBuffer = nullptr;
    g.previewWidth = g.previewHeight = g.previewPlaneSize = 0;
    // The controller set the host result as it closed: 0 after OK, -128 after Cancel.
    if (shown == 1)
        return DialogOutcome::Ok;
    if (shown == 2) {
        call.fail(userCanceledErr);
        return DialogOutcome::Cancelled;
    }
    request.message[sizeof request.message - 1] = '\0';
    reportError(call, request.message[0] != '\0' ? request.message : "the dialog could not be shown");
    return DialogOutcome::NotShown;
}

namespace {

void openWebsiteFromAbout(void*)
{
    openInBrowser(kWebsiteAddress);
}

}  // namespace

void showAboutBox()
{
    if (windowSystemNamed()) {
        const DialogLibrary& library = dialogLibrary();
        if (library.about != nullptr) {
            AboutRunRequest request{};
            request.structSize = sizeof request;
            request.openWebsite = openWebsiteFromAbout;
            if (library.about(&request) >= 0)
                return;
        }
    }
    // Without a window the box's text is what the host asked for: it goes to standard output.
    std::fprintf(stdout, "Prismatoria, colour noise by Kestrelworks\n%s\n", kWebsiteAddress);
    std::fflush(stdout);
}

void showRefusalAlert(const char* text)
{
    // Asked first, so that a process without a window system does not load the library. Unlike the
    // About box, this has no text output to fall back on.
    if (!windowSystemNamed())
        return;
    const DialogLibrary& library = dialogLibrary();
    if (library.alert == nullptr)
        return;
    AlertRunRequest request{};
    request.structSize = sizeof request;
    request.text = text;
    library.alert(&request);
}
