// The selector flow: records, working memory, descriptor, dialog and render in the order the host calls them.
#include "plugin/selectors.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugin/dialog_session.h"
#include "plugin/host_render.h"
#include "plugin/host_services.h"
#include "plugin/module_state.h"
#include "plugin/scripting.h"
#include "plugin/working_memory.h"
#include "dialog/companion_windows.h"
#include "dialog/undo.h"
#include "files/preset_file.h"
#include "files/working_files.h"
#include "image/sampling.h"
#include "io/working_folder.h"
#include "settings/random.h"
#include "settings/settings_ops.h"

namespace {

// A working file that could not be saved: the host says which, and what stays, and the run succeeds.
void noteNotKept(const char* name, const char* what)
{
    // An empty path is taken to mean that the folder itself is unusable. The notice then names the
    // folder, or the words "working folder" when its name is empty too, and leaves `what` out.
    const FileRef path = workingFilePath(name);
    if (path.path[0] == '\0') {
        const std::string folder = workingFolderName();
        keepNotice((folder.empty() ? std::string("working folder") : folder) +
                   ": the working folder cannot be written, so this run's settings are not kept for the next run");
        return;
    }
    keepNotice(std::string(path.path) + ": cannot be written (is the disk full?); " + what);
}

// Called after a successful render. It leaves the result code alone, so the host still sees
// success.
void noteCachedSettingsNotKept()
{
    noteNotKept(kCachedSettingsName, "this run's settings are not kept, and a plain run repeats the ones kept before");
}

void noteDotMapNotKept()
{
    noteNotKept(kDotMapName, "the memory dots made permanent or emptied in this run are not kept");
}

constexpr std::int32_t kMaxTileSide = 256;
constexpr std::int32_t kPsdSizeSameAsInput = 1;
constexpr std::int32_t kPsdCustomSideDefault = 100;

// The host's slot holds the handle as an integer, so 0 becomes a null handle. call.data itself
// must not be null; pluginMain checks that before it dispatches.
Handle dataHandle(const HostCall& call)
{
    return reinterpret_cast<Handle>(*call.data);
}

// Null covers a missing handle, missing host procedures and a failed lock alike; lockBoth answers
// memFullErr for all three.
Ptr lockHandle(const FilterRecord& fr, Handle h)
{
    if (h == nullptr || fr.handleProcs == nullptr || fr.handleProcs->lockProc == nullptr)
        return nullptr;
    return fr.handleProcs->lockProc(h, true);
}

Handle newHandle(const FilterRecord& fr, std::size_t size)
{
    if (fr.handleProcs == nullptr || fr.handleProcs->newProc == nullptr)
        return nullptr;
    return fr.handleProcs->newProc(static_cast<int32>(size));
}

// A host handle may be smaller than the record when it comes from an older module; such a handle is refused.
bool largeEnough(const FilterRecord& fr, Handle h, std::size_t size)
{
    // A host without a size procedure gives nothing to compare, so the handle is accepted.
    if (fr.handleProcs == nullptr || fr.handleProcs->getSizeProc == nullptr)
        return true;
    // A negative size is treated as no answer and accepted too; a size from 0 up must reach the
    // size of the record.
    const int32 actual = fr.handleProcs->getSizeProc(h);
    return actual < 0 || static_cast<std::size_t>(actual) >= size;
}

// The two typed pointers are set together or not at all. Cleanup relies on this: a non-null
// call.globals means that both records are reachable.
bool lockBoth(HostCall& call)
{
    const FilterRecord& fr = *call.record;
    Ptr parameters = lockHandle(fr, fr.parameters);
    Ptr globals = lockHandle(fr, dataHandle(call));
    if (parameters == nullptr || globals == nullptr) {
        call.fail(memFullErr);
        return false;
    }
    call.parameters = reinterpret_cast<ParameterBlock*>(parameters);
    call.globals = reinterpret_cast<PluginGlobals*>(globals);
    return true;
}

// createRecords runs this on records kept from earlier calls as well as on new ones. Fields not
// set here, such as firstInvocation, keep their value.
void initialiseGlobals(PluginGlobals& g)
{
    g.previewRect = PixelRect{};
    g.showDialog = true;
    g.previewBuffer = nullptr;
    g.previewWidth = 0;
    g.previewHeight = 0;
    g.previewPlaneSize = 0;
}

// Step 4 of Start: the per-run state that the dialog and the working files rely on.
void startOfRunSetup(HostCall& call)
{
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;
    // The thumbnail created next holds a pointer to this table, so the table is filled first, and
    // it lives in the working memory that endRun releases.
    buildSamplingTable(g.engineMemory->sampling);
    g.presetThumbnail = createTiledImage(&g.engineMemory->sampling, kPresetThumbnailSide, kPresetThumbnailSide,
                                         PixelFormat::Rgba8, kEdgeModeClamp);
    // A thumbnail that could not be created does not stop the run; an empty image stands in for it
    // wherever one is required.
    if (g.presetThumbnail != nullptr)
        clearThumbnail(*g.presetThumbnail);
    // With a descriptor the cached settings are skipped, because beginRun reads the descriptor
    // into the same Settings afterwards.
    if (!hasScriptingDescriptor(*call.record)) {
        TiledImage none;
        readCachedSettings(pb.settings, g.presetThumbnail != nullptr ? *g.presetThumbnail : none, nullptr,
                           runPyramidStepsOnWorkers);
    }
    // runParameters sets this flag, so the PSD size choices are reset at the first Start after it
    // and then carry over to later runs.
    if (g.firstInvocation) {
        pb.psdSizeMode = kPsdSizeSameAsInput;
        pb.psdWidth = kPsdCustomSideDefault;
        pb.psdHeight = kPsdCustomSideDefault;
        g.firstInvocation = false;
    }
    pb.lastFolder[0] = '\0';
    emptyUndoSlots(g.undoSlots);
    // The flag follows the read, so an exception thrown while reading leaves it false and endRun
    // does not write a half-read map.
    readDotMap(g.dotPersistent);
    g.dotMapRead = true;
}

}  // namespace

void endRun(HostCall& call)
{
    PluginGlobals& g = *call.globals;
    // A map that was never read this run would overwrite the permanent dots with nothing.
    if (g.dotMapRead && writeDotMap(g.dotPersistent) != kFileOk)
        noteDotMapNotKept();
    // With the flag cleared, a repeated endRun does not write the map a second time.
    g.dotMapRead = false;
    releaseWorkingMemory(g);
}

// Needs locked records, since endRun goes through call.globals. It sets no result code; the caller
// has already done so, or an exception is on its way to pluginMain.
void endFailedStart(HostCall& call)
{
    endRun(call);
    clearRequests(*call.record);
}

bool beginRun(HostCall& call)
{
    FilterRecord& fr = *call.record;
    // Without locked records there are no globals to clean up, so this exit clears the requests
    // and skips endRun.
    if (!lockRecords(call)) {
        clearRequests(fr);
        return false;
    }
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;

    pb.hostCanPreview = hostCanPreview(fr);
    // Cleared before the allocation, because a failure there leads to endRun before any map was
    // read.
    g.dotMapRead = false;
    if (!allocateWorkingMemory(g)) {
        call.fail(kResultNoWorkingMemory);
        clearRequests(fr);
    } else {
        startOfRunSetup(call);
    }
    // Each check first asks call.ok(), so an earlier failure keeps its own code and no second
    // alert appears.
    if (call.ok() && fr.advanceState == nullptr) {
        showRefusalAlert(kAlertHostLacksServices);
        call.fail(kResultRefused);
    }
    if (call.ok() && fr.imageMode == plugInModeMultichannel) {
        showRefusalAlert(kAlertMultichannel);
        call.fail(kResultRefused);
    }
    if (!call.ok()) {
        endFailedStart(call);
        return false;
    }
    // Comes last so that descriptor values replace the defaults set at Prepare. It also sets
    // showDialog, which runStart tests next.
    readScriptingParameters(call);
    return true;
}

bool lockRecords(HostCall& call)
{
    const FilterRecord& fr = *call.record;
    // Presence and size are checked before locking, so a record that is too small is not accessed
    // through the larger type.
    if (fr.parameters == nullptr || *call.data == 0 || !largeEnough(fr, fr.parameters, sizeof(ParameterBlock)) ||
        !largeEnough(fr, dataHandle(call), sizeof(PluginGlobals))) {
        call.fail(filterBadParameters);
        return false;
    }
    return lockBoth(call);
}

bool createRecords(HostCall& call)
{
    FilterRecord& fr = *call.record;
    bool newParameters = false;
    bool newGlobals = false;
    if (fr.parameters == nullptr) {
        fr.parameters = newHandle(fr, sizeof(ParameterBlock));
        if (fr.parameters == nullptr)
            call.fail(memFullErr);
        newParameters = fr.parameters != nullptr;
    }
    // Attempted even when the first allocation failed. A handle that was obtained stays in the
    // host's record or slot, where a later call finds it.
    if (*call.data == 0) {
        Handle h = newHandle(fr, sizeof(PluginGlobals));
        if (h == nullptr)
            call.fail(memFullErr);
        *call.data = reinterpret_cast<std::intptr_t>(h);
        newGlobals = h != nullptr;
    }
    if (!call.ok())
        return false;
    if (!largeEnough(fr, fr.parameters, sizeof(ParameterBlock)) ||
        !largeEnough(fr, dataHandle(call), sizeof(PluginGlobals))) {
        call.fail(filterBadParameters);
        return false;
    }
    if (!lockBoth(call))
        return false;
    // A new handle's bytes are undefined; every field starts from zero.
    if (newParameters)
        std::memset(static_cast<void*>(call.parameters), 0, sizeof(ParameterBlock));
    if (newGlobals)
        std::memset(static_cast<void*>(call.globals), 0, sizeof(PluginGlobals));
    // Has to follow the zeroing, which would otherwise turn showDialog back to false.
    initialiseGlobals(*call.globals);
    return true;
}

void unlockRecords(HostCall& call)
{
    const FilterRecord& fr = *call.record;
    if (fr.handleProcs == nullptr || fr.handleProcs->unlockProc == nullptr)
        return;
    if (Handle h = dataHandle(call))
        fr.handleProcs->unlockProc(h);
    if (fr.parameters != nullptr)
        fr.handleProcs->unlockProc(fr.parameters);
    // The blocks are movable, so an address obtained under the lock must not be used after
    // unlocking.
    call.parameters = nullptr;
    call.globals = nullptr;
}

// For 1000 x 800 the larger term is 3 * 1000 + 2184 = 5184, giving 16 * 5184 + 1032 = 83976 bytes.
// For a tall 100 x 3000 it is 2 * (3000 + 4) = 6008, giving 97160. The sums are 64-bit and capped
// at INT32_MAX, and negative sides count as 0.
std::int32_t announcedBufferSpace(std::int32_t width, std::int32_t height)
{
    const std::int64_t w = std::max<std::int32_t>(width, 0);
    const std::int64_t h = std::max<std::int32_t>(height, 0);
    const std::int64_t l = std::max<std::int64_t>(2 * (std::max(w, h) + 4), 3 * w + 2184);
    return static_cast<std::int32_t>(std::min<std::int64_t>(16 * l + 1032, INT32_MAX));
}

// A 300 x 100 filter with 3 planes is cut to 256 x 100 and gives 2 * 256 * 100 * 3 = 153600 bytes.
// Negative sides or plane counts give 0.
std::int64_t maxSpaceLimit(std::int32_t width, std::int32_t height, std::int32_t planes)
{
    const std::int64_t w = std::clamp<std::int32_t>(width, 0, kMaxTileSide);
    const std::int64_t h = std::clamp<std::int32_t>(height, 0, kMaxTileSide);
    return 2 * w * h * std::max<std::int32_t>(planes, 0);
}

void runParameters(HostCall& call)
{
    if (!createRecords(call))
        return;
    call.globals->showDialog = true;
    call.globals->firstInvocation = true;
}

void runPrepare(HostCall& call)
{
    FilterRecord& fr = *call.record;
    // Missing records are created here, so Prepare also works when Parameters did not run before
    // it.
    const bool haveBoth = fr.parameters != nullptr && *call.data != 0;
    if (!(haveBoth ? lockRecords(call) : createRecords(call)))
        return;
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;

    fr.bufferSpace = 0;
    const PixelRect filter = getFilterRect(fr);
    // A mask counts as one more plane: RGB with a mask on a large image gives 2 * 256 * 256 * 4 =
    // 524288 bytes. The host's maxSpace is lowered to this limit but not raised.
    const std::int64_t limit = maxSpaceLimit(filter.width(), filter.height(), fr.planes + (fr.maskData ? 1 : 0));
    if (fr.maxSpace > limit)
        fr.maxSpace = static_cast<int32>(limit);

    pb.previewScale = 1;
    pb.renderTarget = kTargetHost;
    pb.hostCanPreview = false;
    setSettingsName(pb.settings, kDefaultSettingsName);
    // These defaults are the base for Start, which lays the cached settings or the descriptor over
    // them.
    resetSettingsToDefaults(pb.settings);
    g.engineMemory = nullptr;
    g.wellImage = nullptr;
    g.presetThumbnail = nullptr;
    g.filterRectAtPrepare = filter;

    fr.bufferSpace = announcedBufferSpace(filter.width(), filter.height());
    pb.previewScale = 1;

    forgetDialogWindows();
    seedRandomFromClock();
}

void runStart(HostCall& call)
{
    if (!beginRun(call))
        return;
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;

    bool dialogOk = true;
    if (g.showDialog && call.ok()) {
        ModuleDialogHost host(call);
        // Taken before the dialog opens, so the undo slots start with the settings the dialog
        // begins from.
        takeSnapshot(g.undoSlots, g.engineMemory->undoSnapshots, pb.settings, true, host);
        const DialogOutcome outcome = runDialog(call, host);
        if (outcome == DialogOutcome::NotShown) {
            // The reason stays the result, so the host can name it; nothing is rendered or cached.
            g.showDialog = false;
            endFailedStart(call);
            return;
        }
        dialogOk = outcome == DialogOutcome::Ok;
    }
    g.showDialog = false;

    if (call.ok() && dialogOk) {
        // A render that fails leaves its code as the result, and the host calls no Finish after that.
        renderToHost(call, g.engineMemory->pattern);
        if (!call.ok()) {
            endFailedStart(call);
            return;
        }
        // The cache is written after a successful render, so a cancelled or failed run leaves the
        // earlier one in place. Returning without endRun keeps the working memory for Finish.
        TiledImage none;
        if (writeCachedSettings(pb.settings, g.presetThumbnail != nullptr ? *g.presetThumbnail : none,
                                runPyramidStepsOnWorkers) != kFileOk)
            noteCachedSettingsNotKept();
        return;
    }
    // Reached when the dialog was not accepted or the result was already a failure; no Finish will
    // clean up, so it happens here.
    call.fail(userCanceledErr);
    endFailedStart(call);
}

// The whole render takes place inside Start, so nothing is left to do but ask for no more pixels.
void runContinue(HostCall& call)
{
    clearRequests(*call.record);
}

void runFinish(HostCall& call)
{
    if (!lockRecords(call))
        return;
    writeScriptingParameters(call);
    // Matches the successful path of runStart, which leaves the dot map unwritten and the working
    // memory allocated.
    endRun(call);
}

void pluginMain(int16 selector, void* pluginParamBlock, std::intptr_t* data, int16* result) noexcept
{
    if (result == nullptr)
        return;
    HostCall call{static_cast<FilterRecord*>(pluginParamBlock), nullptr, nullptr, data, result};
    const bool known = selector >= filterSelectorParameters && selector <= filterSelectorFinish;
    bool unlockAfter = false;
    try {
        recordModuleInstance();
        // About passes an AboutRecord, so this branch returns before anything reads the block as a
        // FilterRecord.
        if (selector == filterSelectorAbout) {
            const auto* about = static_cast<const AboutRecord*>(pluginParamBlock);
            recordBasicSuite(about != nullptr ? about->sSPBasic : nullptr);
            showAboutBox();
            *result = noErr;
            return;
        }
        if (call.record == nullptr || data == nullptr) {
            if (known)
                *result = filterBadParameters;
            return;
        }
        recordBasicSuite(call.record->sSPBasic);
        // Set after the null checks, because unlockRecords dereferences both the record and the
        // data slot.
        unlockAfter = true;
        // An unknown selector leaves the host's result value untouched.
        if (known)
            *result = noErr;
        switch (selector) {
        case filterSelectorParameters: runParameters(call); break;
        case filterSelectorPrepare: runPrepare(call); break;
        case filterSelectorStart: try { runStart(call);
            } catch (...) {
                // Cleanup needs the globals while they are still locked, so it happens here and
                // not in the outer handlers. A null pointer means the exception came before
                // locking.
                if (call.globals != nullptr)
                    endFailedStart(call);
                // Passed on so that the outer handlers choose the code: memFullErr for a failed
                // allocation, filterBadParameters for anything else.
                throw;
            }
            break;
        case filterSelectorContinue: runContinue(call); break;
        case filterSelectorFinish: runFinish(call); break;
        default: break;
        }
    } catch (const std::bad_alloc&) {
        *result = memFullErr;
    } catch (...) {
        *result = filterBadParameters;
    }
    // Placed after the handlers, so the records are unlocked after an exception as well.
    if (unlockAfter)
        unlockRecords(call);
}
