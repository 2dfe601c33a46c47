// The module's commands: each runs inside a start of the filter (working memory, cached settings or the
// descriptor, memory-dot map) and writes its files through a temporary file beside the target.
#include "plugin/plugin_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sys/stat.h>
#include <span>
#include <string>
#include <vector>

#include "dialog/preview_geometry.h"
#include "files/gallery_export.h"
#include "files/preset_file.h"
#include "files/psd_export.h"
#include "files/working_files.h"
#include "image/sampling.h"
#include "plugin/host_profile.h"
#include "plugin/host_render.h"
#include "plugin/host_services.h"
#include "plugin/module_state.h"
#include "plugin/scripting.h"
#include "plugin/selectors.h"
#include "io/browser.h"
#include "io/file_io.h"
#include "io/replace_file.h"
#include "io/working_folder.h"
#include "settings/settings_ops.h"

namespace {

using Arguments = std::vector<std::string>;

// A failure of a command: the result code and the one line the host shows.
struct CommandFailure {
    // Zero never reaches the host as a failure: pluginCommand replaces a zero code with
    // filterBadParameters.
    OSErr code;
    std::string message;
};

// Throws, so no caller goes on after a failure. Only pluginCommand catches CommandFailure, and by
// then the unwinding has ended the run and released the command's locals. The attribute lets
// functions use this call as their last word on a path without returning a value.
[[noreturn]] void failWith(OSErr code, std::string message)
{
    throw CommandFailure{code, std::move(message)};
}

// Gives the words that writeReplaced and presetSaveCommand put after the path when there is no
// better explanation. A code without its own case still gives a readable line with the number in
// it.
std::string fileProblem(FileResult r)
{
    switch (r) {
    case kFileCannotOpen: return "cannot be opened or created";
    case kFileReadFailed: return "cannot be read";
    case kFileWriteFailed:
        // In the system's words, as the host says it for every image format.
        if (const int error = lastWriteError(); error != 0)
            return std::string("cannot write: ") + std::strerror(error);
        return "cannot be written completely (is the disk full?)";
    case kPsdOutOfMemory: return "not enough memory for the working image";
    case kPsdUnsupportedSize: return "the size is too large for a PSD document";
    default: return "failed with code " + std::to_string(r);
    }
}

// A decimal number as the host forwarded it, limited to the 32-bit range.
std::int32_t parseNumber(const std::string& text, const char* what)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise turn a good number into INT32_MAX.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be digits: "12x" stops at the x and is refused. An empty text needs
    // its own test, because there strtoll stops at once on the terminator and would pass as 0.
    if (text.empty() || end == nullptr || *end != '\0')
        failWith(filterBadParameters, std::string(what) + ": '" + text + "' is not a number");
    // Large values are limited, not refused: 3000000000 becomes 2147483647, and the line below
    // brings -3000000000 up to -2147483648.
    if (errno == ERANGE || v > INT32_MAX)
        return INT32_MAX;
    return static_cast<std::int32_t>(std::max<long long>(v, INT32_MIN));
}

// Writes path as a whole through a temporary file beside it; write gets the temporary file's path.
void writeReplaced(const std::string& path, const std::function<FileResult(const char* temporary)>& write,
                   const std::string* why = nullptr)
{
    // The steps are begin, write, finish. The result of the write goes into finishReplacement, and
    // what comes back from there decides, so a failure while finishing counts like a failed write.
    ReplacementFile replacement;
    if (beginReplacement(path.c_str(), replacement) != kFileOk)
        failWith(kFileCannotOpen, path + ": cannot be created (is the folder missing or not writable?)");
    const FileResult written = write(replacement.temporary.c_str());
    const FileResult finished = finishReplacement(replacement, written);
    // The reason is passed as a pointer because it is filled in while write runs and can be read
    // only now. When it is null or still empty, the general text for the code is used.
    if (finished != kFileOk)
        failWith(finished, path + ": " + (why != nullptr && !why->empty() ? *why : fileProblem(finished)));
}

// Why a page failed when some of its pictures could not be written; empty otherwise.
std::string missingPictures(const GalleryReport& report, const char* pagePath)
{
    // With 12 cells and 9 pictures written the text reads "only 9 of its 12 pictures". An empty
    // result makes writeReplaced fall back to fileProblem.
    if (report.picturesWritten >= report.cells)
        return {};
    return "only " + std::to_string(report.picturesWritten) + " of its " + std::to_string(report.cells) +
           " pictures could be written into " + galleryImageFolder(pagePath);
}

// The picture belongs to the run and is shared by the commands, so what an earlier step left in it
// stays until someone clears it. A command that needs a blank one calls clearThumbnail first.
TiledImage& presetThumbnailOf(HostCall& call)
{
    if (call.globals->presetThumbnail == nullptr)
        failWith(memFullErr, "preset: not enough memory for the preset thumbnail");
    return *call.globals->presetThumbnail;
}

// Host services report trouble through the result code in HostCall and do not throw. This turns
// such a code into a CommandFailure, so that the command stops and the message names the file
// concerned.
void checkHostAnswered(const HostCall& call, const std::string& where)
{
    if (!call.ok())
        failWith(call.error(),
                 where + ": the host could not deliver the image (code " + std::to_string(call.error()) + ")");
}

// Every command that reads a preset follows the readers' rule (files/preset_file.h): a file that is
// refused changes nothing and is named with the reason.
void readWholePreset(const std::string& path, PresetReadMode mode, Settings& settings, TiledImage& thumbnail,
                     PresetReadReport& report)
{
    // A damaged thumbnail alone is not a failure here. It stays in the report for the caller:
    // presetShowCommand only warns about it, while presetThumbnailCommand fails.
    readPresetFile(path.c_str(), mode, settings, thumbnail, nullptr, runPyramidStepsOnWorkers, &report);
    // Tested before refused() so that a file that cannot be opened keeps its own result code; the
    // other refusals are answered with readErr.
    if (report.problem == PresetProblem::CannotOpen)
        failWith(kFileCannotOpen, path + ": cannot open the preset file: " + presetProblemText(report, path));
    if (report.refused())
        failWith(readErr, path + ": " + presetProblemText(report, path));
}

// The dialog's preview as it opens: the whole filter rectangle reduced to fit the preview area.
void renderOpeningPreview(HostCall& call)
{
    const FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;
    const PixelRect filter = getFilterRect(fr);
    // With nothing to render the thumbnail is left untouched, which is why presetSaveCommand
    // clears it beforehand.
    if (filter.width() <= 0 || filter.height() <= 0 || fr.planes <= 0)
        return;
    g.previewArea = previewAreaFor(filter);
    const std::int32_t fit = computeFitScale(filter, hostSupportsReducedPreview(fr));
    g.fitScale = g.effectiveFitScale = fit;
    pb.previewScale = fit;
    pb.viewOriginX = pb.viewOriginY = 0;
    // Fills g.previewRect for this scale; the buffer size below is taken from it, so this call has
    // to come first.
    setPreviewRect(call, fit);
    const std::int32_t w = g.previewRect.width();
    const std::int32_t h = g.previewRect.height();
    if (w <= 0 || h <= 0)
        return;
    // One byte per sample, plane after plane: 3 planes of 300 x 200 take 180000 bytes. The factors
    // are widened before they are multiplied, so the product is not formed in 32 bits.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(fr.planes) * static_cast<std::size_t>(w) *
                                     static_cast<std::size_t>(h));
    g.previewBuffer = buffer.data();
    g.previewWidth = w;
    g.previewHeight = h;
    g.previewPlaneSize = w * h;
    g.previewPlanes = fr.planes;
    renderToPreviewBuffer(call, g.engineMemory->pattern);
    // A render that the host broke off is not captured; the caller finds the error through
    // checkHostAnswered.
    if (call.ok())
        captureThumbnail(PreviewPicture{buffer.data(), w, h, fr.planes}, presetThumbnailOf(call),
                         runPyramidStepsOnWorkers);
    // The buffer is a local vector, so the globals, which outlive this function, must not keep its
    // address or its sizes.
    g.previewBuffer = nullptr;
    g.previewWidth = g.previewHeight = g.previewPlaneSize = g.previewPlanes = 0;
    pb.previewScale = 1;
}

void psdCommand(HostCall& call, const Arguments& args, PICommandReply&)
{
    const FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    const std::string& out = args[0];
    const std::int32_t mode = parseNumber(args[1], "psd: size mode");
    // Width and height are optional and count as 0 when left out; the table of commands guarantees
    // only the first two arguments.
    const std::int32_t width = args.size() > 2 ? parseNumber(args[2], "psd: width") : 0;
    const std::int32_t height = args.size() > 3 ? parseNumber(args[3], "psd: height") : 0;
    const PixelRect filter = getFilterRect(fr);
    const PsdSize size = choosePsdSize(mode, filter.width(), filter.height(), width, height);
    // The parameter block keeps a mode from 1 to 3, and any other number is stored as 1. The size
    // beside it is the one choosePsdSize returned, not the raw arguments.
    pb.psdSizeMode = mode >= 1 && mode <= 3 ? mode : 1;
    pb.psdWidth = size.width;
    pb.psdHeight = size.height;
    // A size the document cannot hold at this depth is refused before anything is rendered or written.
    const std::int32_t depthBytes = psdDepthBytes(exportDepth(fr));
    if (!psdSizeFits(size.width, size.height, depthBytes))
        failWith(kPsdUnsupportedSize, out + ": " + psdSizeRefusal(size.width, size.height, depthBytes));

    const HostProfile profile(fr);
    PsdDocumentSources sources;
    sources.render = imageRenderStep(call);
    sources.runBands = workerBandRunner();
    sources.iccProfile = profile.bytes();
    // Progress is scaled to thousandths, so the 64-bit counts fit the host's 32-bit arguments: 500
    // of 2000 is reported as 250 of 1000. The lower limit of 1 avoids a division by zero when the
    // total is 0.
    sources.progress = [&fr](std::int64_t done, std::int64_t total) {
        reportProgress(fr, static_cast<std::int32_t>(done * 1000 / std::max<std::int64_t>(total, 1)), 1000);
    };
    // The working image holds four channels of the document's depth.
    const std::int64_t workingBytes = std::int64_t{size.width} * size.height * 4 * depthBytes;
    const std::string noMemory = "not enough memory for the " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + " working image (" + std::to_string(workingBytes) +
                                 " bytes)";
    std::string why;
    writeReplaced(
        out,
        [&](const char* temporary) -> FileResult {
            // Only running out of memory gets the longer text with size and bytes; for other
            // failures why stays empty and fileProblem supplies the words.
            const FileResult r = exportPsd(pb, exportDepth(fr), temporary, sources);
            if (r == kPsdOutOfMemory)
                why = noMemory;
            // A document whose layer lacks its source pixels is not kept.
            return call.ok() ? r : kFileReadFailed;
        },
        &why);
    checkHostAnswered(call, out);
}

// Declared ahead because the commands use it, while its body stands below the table.
void say(PICommandReply& reply, const std::string& text);

// Opens the written page in the browser; a browser that cannot be started is a warning, since the page is there.
void openPage(const std::string& page)
{
    if (openInBrowser(page))
        return;
    // Repeats the choice of program only to name it in the notice. BROWSER may hold a list
    // separated by colons, so "first:second" gives "first"; without a colon, find returns npos and
    // the whole text is kept. An unset or empty variable gives xdg-open.
    const char* browser = std::getenv("BROWSER");
    std::string program = browser != nullptr && browser[0] != '\0' ? browser : "xdg-open";
    program = program.substr(0, program.find(':'));
    keepNotice(page + ": the page was written but not opened: the browser '" + program + "' could not be started");
}

void presetsPageCommand(HostCall& call, const Arguments& args, PICommandReply& reply)
{
    const std::string& folder = args[0];
    const std::string& page = args[1];
    // The folder is checked before the page is begun, so a wrong path leaves an existing page
    // alone. The stat call only chooses between the two messages.
    if (!isFolder(folder)) {
        struct stat entry;
        failWith(kFileCannotOpen, folder + (::stat(folder.c_str(), &entry) == 0 ? ": is a file, not a folder of presets"
                                                                                : ": no such folder"));
    }
    TiledImage& thumbnail = presetThumbnailOf(call);
    const HostProfile profile(*call.record);
    // The page shows a damaged preset as a grey ramp; the reply names it, so that it is not taken for a
    // preset without a picture.
    std::string damaged;
    // Called for the presets of the page with one shared picture. It uses readPresetFile directly,
    // since readWholePreset would throw and one bad preset would then cost the whole page.
    const PresetThumbnailReader readThumbnail = [&damaged](const std::string& path, TiledImage& into) {
        // Without this, a preset whose picture cannot be read would show the picture of the preset
        // before it.
        clearThumbnail(into);
        Settings discarded{};
        PresetReadReport report;
        readPresetFile(path.c_str(), PresetReadMode::ThumbnailOnly, discarded, into, nullptr, runPyramidStepsOnWorkers,
                       &report);
        if (report.refused() || report.thumbnailDamaged()) {
            // Only the file name goes into the list, so two bad files read "a.sa9, b.sa9". A path
            // without a slash is taken from position 0.
            const std::size_t slash = path.find_last_of('/');
            damaged += (damaged.empty() ? "" : ", ") + path.substr(slash == std::string::npos ? 0 : slash + 1);
        }
    };
    std::string why;
    GalleryReport report;
    writeReplaced(
        page,
        [&](const char* temporary) {
            PresetsPageRequest request;
            request.sourceFolder = folder;
            request.pagePath = temporary;
            request.iccProfile = profile.bytes();
            // At this point the page still has its temporary name. openPage starts the browser at
            // the end, once the page stands under its final name.
            request.openBrowser = false;
            report = exportPresetsPage(request, thumbnail, readThumbnail);
            why = missingPictures(report, temporary);
            return report.result;
        },
        &why);
    // The reply holds one message and a second say would replace the first, so just one of the two
    // remarks is made.
    if (report.cells == 0)
        say(reply, folder + ": no preset files (.sa9) in this folder; the page is empty");
    else if (!damaged.empty())
        say(reply, folder + ": damaged preset files, shown as a grey ramp: " + damaged);
    openPage(page);
}

void dotsPageCommand(HostCall& call, const Arguments& args, PICommandReply& reply)
{
    const PluginGlobals& g = *call.globals;
    const std::string& page = args[0];
    std::array<bool, kMemoryDotCount> holds{};
    // The map stores integers, and a value other than 0 marks the slot as held.
    for (int i = 0; i < kMemoryDotCount; ++i)
        holds[static_cast<std::size_t>(i)] = g.dotPersistent[i] != 0;
    TiledImage& thumbnail = presetThumbnailOf(call);
    std::string why;
    GalleryReport report;
    writeReplaced(
        page,
        [&](const char* temporary) -> FileResult {
            report = writeMemoryDotsPage(call, thumbnail, holds, temporary);
            // A failure code has to be returned here even if the page itself was written, because
            // writeReplaced sees only this result and not the one in HostCall.
            if (!call.ok())
                return kFileReadFailed;
            // A page that is empty because the marked dots could not be read is a failure. With no
            // dots marked, the empty page is kept and the reply says so. If only some are
            // unreadable, the page is kept and they are named.
            if (report.cells == 0 && !report.dotsLeftOff.empty()) {
                why = "no memory dot could be read: " + dotsLeftOffText(report);
                return kFileReadFailed;
            }
            why = missingPictures(report, temporary);
            return report.result;
        },
        &why);
    checkHostAnswered(call, page);
    if (!report.dotsLeftOff.empty())
        say(reply, "gallery dots: left off the page, their files cannot be read: " + dotsLeftOffText(report));
    else if (report.cells == 0)
        say(reply, "gallery dots: there are no permanent memory dots; the page is empty");
    openPage(page);
}

// A picture the settings are read with, so that a damaged one is noticed; the preset thumbnail itself
// is left as it is.
struct ScratchThumbnail {
    // Owned by this object: allocated in the constructor and released in the destructor, also when
    // reading the preset throws. Copying is deleted because two owners would release the same
    // image twice.
    TiledImage image;
    explicit ScratchThumbnail(const SamplingTable* table)
    {
        initTiledImage(image, table);
        allocatePresetThumbnail(image);
    }
    ~ScratchThumbnail() { releaseTiledImage(image); }
    ScratchThumbnail(const ScratchThumbnail&) = delete;
    ScratchThumbnail& operator=(const ScratchThumbnail&) = delete;
};

void presetShowCommand(HostCall& call, const Arguments& args, PICommandReply& reply)
{
    Settings& settings = call.parameters->settings;
    // Removes what the start of the run put into the settings, so that the preset is read onto the
    // defaults and not onto the last run's values.
    resetSettingsToDefaults(settings);
    PresetReadReport report;
    const TiledImage* preset = call.globals->presetThumbnail;
    // The scratch picture uses the run's own resampling table when there is one and the shared
    // table otherwise, so this command also works without a preset thumbnail.
    ScratchThumbnail picture(preset != nullptr && preset->samplingTable != nullptr ? preset->samplingTable
                                                                                   : &sharedSamplingTable());
    readWholePreset(args[0], PresetReadMode::LoadAll, settings, picture.image, report);
    // Reached only when the preset was accepted; a refused one has thrown before this, and the
    // host's descriptor is then not replaced.
    writeScriptingParameters(call);
    if (!call.ok())
        failWith(call.error(), args[0] + ": the settings could not be handed to the host");
    if (report.thumbnailDamaged())
        say(reply, args[0] + ": " + kPresetThumbnailDamaged + "; its settings are whole and are used");
}

// The settings a run without a descriptor repeats, as a descriptor: the cached settings of the last
// successful run that the start read, or the defaults when there are none; the reply says which.
void lastSettingsCommand(HostCall& call, const Arguments&, PICommandReply& reply)
{
    // The file is read again only to learn which of the three answers applies. The copy takes the
    // values, while the descriptor below is written from the settings the start prepared.
    Settings probe = call.parameters->settings;
    TiledImage noPicture;
    const FileResult cached = readCachedSettings(probe, noPicture);
    writeScriptingParameters(call);
    if (!call.ok())
        failWith(call.error(), "last settings: the settings could not be handed to the host");
    // A damaged file names itself, so that the host can say which file could not be read.
    say(reply, cached == kFileOk           ? std::string("last run")
               : cached == kFileReadFailed ? "damaged " + std::string(workingFilePath(kCachedSettingsName).path)
                                           : std::string("defaults"));
}

void presetSaveCommand(HostCall& call, const Arguments& args, PICommandReply&)
{
    TiledImage& thumbnail = presetThumbnailOf(call);
    // With an argument other than "1" the preset is saved with this cleared picture, so a
    // thumbnail from earlier work cannot get into the file.
    clearThumbnail(thumbnail);
    if (args[1] == "1") {
        renderOpeningPreview(call);
        checkHostAnswered(call, args[0]);
    }
    const FileResult r =
        writePresetFile(args[0].c_str(), call.parameters->settings, thumbnail, runPyramidStepsOnWorkers);
    if (r != kFileOk)
        failWith(r, args[0] + ": " + fileProblem(r));
}

void presetThumbnailCommand(HostCall& call, const Arguments& args, PICommandReply& reply)
{
    TiledImage& thumbnail = presetThumbnailOf(call);
    clearThumbnail(thumbnail);
    // The reader needs a Settings to work on; a copy is given so that the run's own settings stay
    // as they are.
    Settings discarded = call.parameters->settings;
    PresetReadReport report;
    readWholePreset(args[0], PresetReadMode::ThumbnailOnly, discarded, thumbnail, report);
    if (report.thumbnailDamaged())
        failWith(readErr, args[0] + ": damaged preset file: its thumbnail cannot be read");

    const FilterRecord& fr = *call.record;
    const std::int32_t w = thumbnail.levelWidth[0];
    const std::int32_t h = thumbnail.levelHeight[0];
    // Checked before the first use of handleProcs. pluginCommand relies on it too, as it frees
    // reply.pixels through the same procedures.
    if (!handleProcsUsable(fr))
        failWith(errPlugInHostInsufficient, "preset thumbnail: the host offers no handles for the picture");
    // Four bytes per pixel without padding between rows: a picture of 128 x 128 takes 65536 bytes.
    Handle pixels = fr.handleProcs->newProc(w * h * 4);
    Ptr p = pixels != nullptr ? fr.handleProcs->lockProc(pixels, false) : nullptr;
    // Covers both a failed allocation and a failed lock. In the second case the handle exists and
    // has to be given back before the throw, because the reply does not hold it yet.
    if (p == nullptr) {
        if (pixels != nullptr)
            fr.handleProcs->disposeProc(pixels);
        failWith(memFullErr, "preset thumbnail: not enough memory for the picture");
    }
    copyRgba8ToBytes(thumbnail, reinterpret_cast<std::uint8_t*>(p), 4);
    fr.handleProcs->unlockProc(pixels);
    // From here the handle travels in the reply. The host gets it unlocked on success, and
    // pluginCommand disposes of it when the call ends with an error.
    reply.pixels = pixels;
    reply.width = w;
    reply.height = h;
}

// The argument limits are checked before run is called, so a command may index up to minArguments
// without a test of its own and must test the size for the rest.
struct CommandEntry {
    const char* name;
    std::size_t minArguments;
    std::size_t maxArguments;
    void (*run)(HostCall&, const Arguments&, PICommandReply&);
};

constexpr CommandEntry kCommands[] = {
    {"psd", 2, 4, psdCommand},
    {"gallery presets", 2, 2, presetsPageCommand},
    {"gallery dots", 1, 1, dotsPageCommand},
    {"preset show", 1, 1, presetShowCommand},
    {"preset save", 2, 2, presetSaveCommand},
    {"preset thumbnail", 1, 1, presetThumbnailCommand},
    {"last settings", 0, 0, lastSettingsCommand},
};

// Replaces the message in the reply. Text beyond the capacity is cut, with one byte kept for the
// terminator, and line breaks become spaces so that the host gets a single line.
void say(PICommandReply& reply, const std::string& text)
{
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(kCommandMessageCapacity - 1));
    for (std::size_t i = 0; i < n; ++i)
        reply.message[i] = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    reply.message[n] = '\0';
}

// Ends the run a command started, on every path out of it.
struct OpenRun {
    // The destructor runs during unwinding, so endRun has finished before a catch block of
    // pluginCommand sets the result code.
    HostCall& call;
    ~OpenRun() { endRun(call); }
};

}  // namespace

// Checks the request, finds the command, starts the run, calls the command and turns every failure
// into a code and a line. The function is noexcept, so an exception that got out would end the
// host's process; hence the final catch for everything.
OSErr pluginCommand(const PICommandRequest* request, FilterRecord* record, std::intptr_t* data,
                    PICommandReply* reply) noexcept
{
    if (reply == nullptr)
        return filterBadParameters;
    // The reply is put into a known state before the first check, so the host can read it after
    // any failure and the test of pixels at the end is valid.
    reply->message[0] = '\0';
    reply->pixels = nullptr;
    reply->width = reply->height = 0;
    if (request == nullptr || record == nullptr || data == nullptr || request->command == nullptr ||
        request->version != kCurrentCommandVersion || request->argumentCount < 0 ||
        (request->argumentCount > 0 && request->arguments == nullptr)) {
        say(*reply, "command: the host's request is incomplete");
        return filterBadParameters;
    }
    int16 result = noErr;
    // The call's result code is the local variable above. A code set through call.fail is
    // therefore returned even when the command ends without throwing.
    HostCall call{record, nullptr, nullptr, data, &result};
    try {
        recordModuleInstance();
        recordBasicSuite(record->sSPBasic);
        Arguments args;
        // A null argument becomes an empty string, which keeps the positions of the others.
        for (int32 i = 0; i < request->argumentCount; ++i)
            args.emplace_back(request->arguments[i] != nullptr ? request->arguments[i] : "");
        const std::string name = request->command;
        const CommandEntry* entry = nullptr;
        for (const CommandEntry& c : kCommands)
            if (name == c.name)
                entry = &c;
        if (entry == nullptr)
            failWith(filterBadParameters, name + ": the filter has no such command");
        if (args.size() < entry->minArguments || args.size() > entry->maxArguments)
            failWith(filterBadParameters, name + ": takes " + std::to_string(entry->minArguments) + " to " +
                                              std::to_string(entry->maxArguments) + " arguments");
        // When the start fails no OpenRun exists yet, so endRun is not called for it. A start that
        // fails without a code is given filterBadParameters, since noErr would look like success
        // to the host.
        if (!beginRun(call)) {
            const OSErr code = call.error();
            failWith(code != noErr ? code : OSErr{filterBadParameters},
                     name + ": the filter could not start (code " + std::to_string(code) + ")");
        }
        const OpenRun run{call};
        entry->run(call, args, *reply);
    } catch (const CommandFailure& f) {
        result = f.code != noErr ? f.code : OSErr{filterBadParameters};
        say(*reply, f.message);
    } catch (const std::bad_alloc& e) {
        result = memFullErr;
        // A host whose allocator names the size asked for ("not enough memory for N bytes") is quoted.
        const std::string what = e.what();
        say(*reply, std::string(request->command) + ": " +
                        (what.rfind("not enough memory", 0) == 0 ? what : std::string("not enough memory")));
    } catch (...) {
        result = filterBadParameters;
        say(*reply, std::string(request->command) + ": the command failed");
    }
    // Tested after the run has ended, so that an error set while ending it counts too. The host
    // must not receive a picture together with a failure.
    if (reply->pixels != nullptr && result != noErr) {
        record->handleProcs->disposeProc(reply->pixels);
        reply->pixels = nullptr;
    }
    // Common to every path that got past the request check, including a failed start.
    unlockRecords(call);
    clearRequests(*record);
    return result;
}

GalleryReport writeMemoryDotsPage(HostCall& call, TiledImage& thumbnail, const std::array<bool, kMemoryDotCount>& holds,
                                  const char* pagePath)
{
    const FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    // Built on the live settings and thumbnail; the store made from it and the profile are locals
    // that last until the export has returned.
    MemoryDotFiles files(pb.settings, thumbnail, holds);
    files.run = runPyramidStepsOnWorkers;
    const MemoryDotStore store = memoryDotFileStore(files);
    const HostProfile profile(fr);
    const PixelRect filter = getFilterRect(fr);
    MemoryDotsPageRequest request;
    request.pagePath = pagePath;
    request.filterWidth = filter.width();
    request.filterHeight = filter.height();
    request.format = psdPixelFormat(psdDepthBytes(exportDepth(fr)));
    request.iccProfile = profile.bytes();
    request.block = &pb;
    request.openBrowser = false;
    return exportMemoryDotsPage(request, store, imageRenderStep(call));
}
