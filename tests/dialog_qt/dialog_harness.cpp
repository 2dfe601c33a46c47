// The test's own module side of the dialog: a DialogHost over one host call, and the run of the view
// library's entry with a controller whose opening hands the dialog to the test's driver.
#include "tests/dialog_qt/dialog_harness.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QKeyEvent>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dialog/dialog_library.h"
#include "engine/pattern_state.h"
#include "files/preset_file.h"
#include "image/sampling.h"
#include "plugin/dialog_session.h"
#include "plugin/host_services.h"
#include "plugin/plugin_globals.h"
#include "hostkit/filter_host.h"
#include "plugin/host_render.h"
#include "settings/settings_ops.h"

namespace dialogtest {
namespace {

// The host services the controller needs, served by the real render entry points within one host call.
class PreviewHost final : public DialogHost {
public:
    PreviewHost(HostCall& call, PatternState& pattern) : call_(call), pattern_(pattern) {}

    // OpenDialog holds a reference to this counter, so a driver can read it before and after an
    // action and see the difference at once.
    int renders = 0;
    PreviewPicture lastPreview;

    PixelRect filterRect() const override { return getFilterRect(*call_.record); }
    std::int32_t planes() const override { return isGreyscaleHost(*call_.record) ? 1 : 3; }
    std::int32_t imageMode() const override { return call_.record->imageMode; }
    bool is32Bit() const override { return hostIs32Bit(*call_.record); }
    // The leading :: picks the free function that takes a record; without it the name would find
    // this member instead.
    bool hostCanPreview() const override { return ::hostCanPreview(*call_.record); }
    bool hostSupportsReducedPreview() const override { return ::hostSupportsReducedPreview(*call_.record); }
    bool hostErrorPending() const override { return !call_.ok(); }
    // Clearing goes through the same fail call as setting a result, with noErr as the code.
    void clearHostError() override { call_.fail(noErr); }
    void setHostResult(std::int16_t code) override { call_.fail(code); }
    // The export itself is the module's, tested through prismatoria edit; here it stops at once.
    std::int32_t exportPsd(const std::string&, const std::function<bool()>&) override { return kPsdExportStopped; }
    // Does nothing, so a click that asks for the website has no effect outside the test.
    void openWebsite() override {}

    void renderPreview(const PreviewRequest& request) override
    {
        // The render must come before the copy below, which reads the finished samples out of
        // request.buffer.
        renderToPreviewBuffer(call_, pattern_);
        ++renders;
        lastPreview.width = request.width;
        lastPreview.height = request.height;
        lastPreview.planes = request.planes;
        // One byte per sample: a 300 x 200 picture in 3 planes takes 180000 bytes. Each factor is
        // widened first so that the product is not formed in 32 bits.
        const std::size_t bytes = static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height) *
                                  static_cast<std::size_t>(request.planes);
        // The samples are copied, so the driver compares against a picture of its own and not the
        // live buffer. A null buffer gives an empty range: samples ends up empty while the sizes
        // above are still recorded.
        lastPreview.samples.assign(request.buffer, request.buffer + (request.buffer ? bytes : 0));
    }

    void fetchPreviewSource(const PreviewRequest&) override { ::fetchPreviewSource(call_); }

    void displayPreview(const PreviewRequest& request, std::int32_t row, std::int32_t column,
                        DrawingSurface& surface) override
    {
        FilterRecord& fr = *call_.record;
        PSPixelMap map = previewPixelMap(request, eightBitModeOf(fr.imageMode));
        // The target wraps the surface's own pixels, so what the host draws lands directly in the
        // dialog's surface. Map and target are locals, valid for this one call.
        PIDrawingSurface target{surface.pixels, surface.width, surface.height, surface.rowBytes};
        fr.displayPixels(&map, &map.bounds, row, column, &target);
    }

    std::vector<std::uint8_t> hostColourProfile() const override { return {}; }

    // Undo files are neither written nor read: the Settings passed to readUndoFile stays as the
    // caller had it.
    void writeUndoFile(int, const Settings&) override {}
    void readUndoFile(int, Settings&) override {}
    void displayRgbPicture(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                           std::int32_t row, std::int32_t column, DrawingSurface& surface) override
    {
        PSPixelMap map = rgbPixelMap(rgb, width, height, rowBytes);
        PIDrawingSurface target{surface.pixels, surface.width, surface.height, surface.rowBytes};
        call_.record->displayPixels(&map, &map.bounds, row, column, &target);
    }
    bool writeMemoryDotsPage(const std::string&, const std::array<bool, kMemoryDotCount>&, std::string&) override
    {
        return false;
    }

private:
    HostCall& call_;
    PatternState& pattern_;
};

// The real controller, with its opening followed by the test's driver once the modal loop runs.
class DrivenController final : public DialogEvents {
public:
    // All three arguments are kept as references and must outlive this object. In runDialog they
    // do, because the library's entry returns before any of them goes out of scope.
    DrivenController(DialogController& inner, PreviewHost& host, const std::function<void(OpenDialog&)>& drive)
        : inner_(inner), host_(host), drive_(drive)
    {
    }

    void attachView(DialogView* view) override { inner_.attachView(view); }
    void open() override
    {
        inner_.open();
        if (!drive_)
            return;
        // A zero timer fires from the event loop, not from inside open(), so the modal loop is
        // already running when the driver starts. The lambda captures this, which therefore has to
        // live until the timer has fired.
        QTimer::singleShot(0, [this] {
            // Null both when no modal widget is active and when the active one is not a QDialog.
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!window) {
                ADD_FAILURE() << "the dialog did not open modally";
                // The failure above does not end the test by itself. Closing the visible dialogs
                // lets their loop end, so that the run returns instead of waiting for input.
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                        dialog->close();
                return;
            }
            // Holds references only, so a driver may use it during its call but must not keep it.
            OpenDialog open{*window, inner_, host_.renders, host_.lastPreview};
            drive_(open);
            // A driver that left the dialog open ends it as a person would, with Escape.
            if (window->isVisible()) {
                // Sent only while the window is still visible, so a driver that already ended the
                // dialog with OK keeps that result. sendEvent delivers at once and does not take
                // ownership, which is why the event can be a local.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(window, &escape);
            }
        });
    }
    // From here on each call passes to the inner controller unchanged; open() is the one place
    // where this class adds behaviour.
    void mousePress(int x, int y, MouseButton button, bool ctrl) override { inner_.mousePress(x, y, button, ctrl); }
    void mouseMove(int x, int y) override { inner_.mouseMove(x, y); }
    void mouseRelease(int x, int y, MouseButton button) override { inner_.mouseRelease(x, y, button); }
    void fieldEdited(int id, std::string_view text) override { inner_.fieldEdited(id, text); }
    void listChosen(int id, int index) override { inner_.listChosen(id, index); }
    void buttonClicked(int id) override { inner_.buttonClicked(id); }
    void timerFired() override { inner_.timerFired(); }
    void keyPressed(DialogKey key) override { inner_.keyPressed(key); }
    void closeRequested() override { inner_.closeRequested(); }
    std::int32_t controlValue(int id) const override { return inner_.controlValue(id); }
    std::int32_t controlMinimum(int id) const override { return inner_.controlMinimum(id); }
    std::int32_t controlMaximum(int id) const override { return inner_.controlMaximum(id); }
    bool controlEnabled(int id) const override { return inner_.controlEnabled(id); }
    bool controlPressed(int id) const override { return inner_.controlPressed(id); }
    MemoryDotLook memoryDotLook(int id) const override { return inner_.memoryDotLook(id); }
    std::string_view settingsName() const override { return inner_.settingsName(); }
    DrawingSurface previewSurface() const override { return inner_.previewSurface(); }
    PixelRect previewOutlineRect() const override { return inner_.previewOutlineRect(); }
    PixelRect previewPictureDestination() const override { return inner_.previewPictureDestination(); }
    void companionClosed(CompanionWindow window, int result) override { inner_.companionClosed(window, result); }
    void psdSizeAccepted(const PsdSizeChoice& choice) override { inner_.psdSizeAccepted(choice); }
    void openWebsite() override { inner_.openWebsite(); }
    DialogResult dialogResult() const override { return inner_.dialogResult(); }
    bool presetThumbnail(std::string_view path, std::uint8_t* rgba) override
    {
        return inner_.presetThumbnail(path, rgba);
    }

private:
    DialogController& inner_;
    PreviewHost& host_;
    const std::function<void(OpenDialog&)>& drive_;
};

struct ModuleRecords {
    ParameterBlock parameters;
    PluginGlobals globals;
    Settings undoSnapshots[2];
};

// The host calls a plain function with a fixed signature, so the records and the work to do reach
// testEntry through these two globals. Both are set before the host call and cleared after it,
// which allows one run at a time.
ModuleRecords* activeRecords = nullptr;
std::function<void(HostCall&)> callBody;

// The selector is ignored: whatever the call, the block is taken as a FilterRecord and callBody
// runs on it.
extern "C" void testEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    HostCall call{static_cast<FilterRecord*>(block), &activeRecords->parameters, &activeRecords->globals, data, result};
    callBody(call);
}

PrismatoriaDialogRunProc loadDialogEntry()
{
    // RTLD_NOW resolves the library's symbols here, so a missing one shows up as a load failure
    // with its text from dlerror, not later in the middle of a dialog. The library stays loaded,
    // as the returned entry points into it.
    void* library = dlopen(dialogLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(std::string("cannot load the dialog library: ") + dlerror());
    auto entry = reinterpret_cast<PrismatoriaDialogRunProc>(dlsym(library, kDialogRunEntryName));
    if (!entry)
        throw std::runtime_error("the dialog library has no entry");
    return entry;
}

}  // namespace

std::string dialogLibraryPath()
{
    // The environment variable wins over the build folder, so the same tests can run against
    // plug-ins placed elsewhere.
    const char* plugins = std::getenv("PRISMATORIA_PLUGINS");
    return std::string(plugins ? plugins : PRISMATORIA_BINARY_DIR "/plugins") + "/" + kDialogLibraryFileName;
}

DialogOutcome runDialog(hostkit::HostImage& image, const Settings& settings,
                        const std::function<void(OpenDialog&)>& drive)
{
    // Loaded first, so a missing library or entry throws before the globals are set.
    const PrismatoriaDialogRunProc entry = loadDialogEntry();
    auto records = std::make_unique<ModuleRecords>();
    // The zeroing has to precede the assignments below, which it would otherwise wipe out.
    std::memset(static_cast<void*>(records.get()), 0, sizeof(ModuleRecords));
    records->parameters.settings = settings;
    records->parameters.previewScale = 1;
    emptyUndoSlots(records->globals.undoSlots);
    auto pattern = std::make_unique<PatternState>();
    // The picture preset files and memory dots carry, as the module keeps it.
    OwnedImage thumbnail;
    initTiledImage(thumbnail.image, &sharedSamplingTable());
    allocatePresetThumbnail(thumbnail.image);

    DialogOutcome outcome;
    hostkit::FilterHost host(image);
    activeRecords = records.get();
    // Captures locals of this function by reference, which works because host.call runs it before
    // returning.
    callBody = [&](HostCall& call) {
        records->parameters.hostCanPreview = ::hostCanPreview(*call.record);
        PluginGlobals& g = records->globals;
        g.presetThumbnail = &thumbnail.image;
        DialogRecords dialogRecords{
            records->parameters,
            PreviewRecords{g.previewRect, g.previewBuffer, g.previewWidth, g.previewHeight, g.previewPlaneSize,
                           g.previewPlanes, g.previewArea, g.fitScale, g.effectiveFitScale},
            g.undoSlots, records->undoSnapshots, &thumbnail.image};
        // Built in this order because the controller uses the host, and the driven controller
        // refers to both.
        PreviewHost previewHost(call, *pattern);
        DialogController controller(dialogRecords, previewHost);
        DrivenController driven(controller, previewHost, drive);
        DialogRunRequest request{};
        // The library answers -1 to a request whose size differs from its own, so this must be set
        // before the call.
        request.structSize = sizeof request;
        request.controller = &driven;
        // Returns once the dialog has closed: 1 for OK, 2 for Cancel, or -1 when it could not
        // open. The message and the render count are read only after that.
        outcome.result = entry(&request);
        outcome.message = request.message;
        outcome.renders = previewHost.renders;
        // The thumbnail is a local of runDialog, so the globals drop their pointer to it before
        // the call ends.
        g.presetThumbnail = nullptr;
    };
    host.call(testEntry, filterSelectorStart);
    // The stored function refers to locals of this run and must not stay behind for a later one.
    callBody = nullptr;
    activeRecords = nullptr;
    // Read from the module's records, not from the argument, so the outcome shows what the dialog
    // left there: the edited values after OK, the opening ones after Cancel.
    outcome.settings = records->parameters.settings;
    return outcome;
}

hostkit::HostImage testImage(std::int32_t width, std::int32_t height, int depth, int colourPlanes)
{
    hostkit::HostImage image = hostkit::makeImage(width, height, colourPlanes, false, depth);
    // The sample value for full intensity at each depth: 255 for 8 bits, 32768 for 16, and 1.0 for
    // 32.
    const double full = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            for (int p = 0; p < colourPlanes; ++p) {
                // Each plane gets its own slope, so swapped planes or axes show. At x = 10, y = 20
                // the planes hold 70, 60 and 50 before the division by 255. The remainder wraps at
                // 256, which keeps v between 0 and 1 for up to four planes.
                const double v = ((x * (p + 1) + y * (3 - p)) % 256) / 255.0;
                // Integer depths drop the fraction: 70 / 255 at 16 bits is about 8995.1 and is
                // stored as 8995. At 32 bits v is stored as it is.
                hostkit::setSample(image, x, y, p, depth == 32 ? v : static_cast<double>(static_cast<int>(v * full)));
            }
    return image;
}

QPoint centreOf(PixelRect r)
{
    // Integer division drops a half pixel: edges 10 and 145 give 77.
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

QPoint centreOf(int id)
{
    return centreOf(controlRect(id));
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one that already holds succeeds even with ms
    // at 0, and one that comes true during the last wait still counts.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // qWait keeps processing events, so timers, repaints and closing windows make progress
        // between tests of the condition. A plain sleep would stall the very thing being waited
        // for.
        QTest::qWait(10);
    }
    return true;
}

}  // namespace dialogtest
