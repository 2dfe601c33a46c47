// A view that records what the controller asks of it, a host that serves a synthetic image and draws
// through the host library's displayPixels, and the module records a controller works on.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialog/dialog_controller.h"
#include "hostkit/filter_host.h"
#include "plugin/dialog_session.h"
#include "settings/settings_ops.h"
#include "tests/support/scratch_folder.h"

namespace dialogtest {

class RecordingView : public DialogView {
public:
    void layOutWindow() override { calls.push_back("layOutWindow"); }
    void centreWindow() override { calls.push_back("centreWindow"); }
    void repaintControl(int id) override { ++repaints[id]; }
    void repaintAll() override { ++repaintAllCount; }
    void setFieldText(int id, std::string_view text) override { fields[id] = std::string(text); }
    std::string fieldText(int id) const override
    {
        const auto it = fields.find(id);
        return it == fields.end() ? std::string() : it->second;
    }
    void fillList(int id, std::span<const std::string_view> items) override
    {
        lists[id].assign(items.begin(), items.end());
        calls.push_back("fillList " + std::to_string(id));
    }
    void selectListItem(int id, int index) override { selected[id] = index; }
    void setControlEnabled(int id, bool enabled) override { enabledState[id] = enabled; }
    void setButtonText(int id, std::string_view text) override { buttonTexts[id] = std::string(text); }
    void setButtonIcon(int id, IconId icon) override { icons[id] = icon; }
    void startTimer(int milliseconds) override
    {
        timerRunning = true;
        timerMs = milliseconds;
        ++timerStarts;
    }
    void stopTimer() override { timerRunning = false; }
    void captureMouse() override { captured = true; }
    void releaseMouse() override { captured = false; }
    void setCursor(CursorKind cursor) override { cursors.push_back(cursor); }
    void previewUpdated() override { ++previewUpdates; }
    // Answers file dialogs from fileAnswers in order (an empty text cancels; none left cancels too).
    std::string runFileDialog(const FileDialogRequest& request) override
    {
        fileRequests.push_back(request);
        if (whileFileDialogOpen)
            whileFileDialogOpen();
        if (fileAnswers.empty())
            return {};
        std::string answer = fileAnswers.front();
        fileAnswers.erase(fileAnswers.begin());
        return answer;
    }
    void showAboutBox() override { shown.push_back(CompanionWindow::About); }
    void showInfoBox() override { shown.push_back(CompanionWindow::Info); }
    void showPsdSizeDialog(const PsdSizeForm& opening) override
    {
        shown.push_back(CompanionWindow::PsdSize);
        psdOpenings.push_back(opening);
    }
    void raiseCompanionWindow(CompanionWindow window) override { raised.push_back(window); }
    void closeCompanionWindow(CompanionWindow window) override { closedCompanions.push_back(window); }
    // Runs the job at once unless progressClosedEarly; keepGoing answers from progressAnswers in order
    // (true once they run out) and counts its calls.
    bool runProgressWindow(const ProgressJob& job) override
    {
        ++progressWindows;
        if (progressClosedEarly)
            return false;
        job([this] {
            ++progressPolls;
            if (progressAnswers.empty())
                return true;
            const bool answer = progressAnswers.front();
            progressAnswers.erase(progressAnswers.begin());
            return answer;
        });
        return true;
    }
    void createTooltips() override { calls.push_back("createTooltips"); }
    void closeDialog(DialogResult result) override { closedWith = result; }

    // The user types into a field: the text changes and the controller hears of it.
    void type(DialogEvents& c, int id, std::string_view text)
    {
        fields[id] = std::string(text);
        c.fieldEdited(id, text);
    }

    std::vector<std::string> calls;
    std::map<int, int> repaints;
    int repaintAllCount = 0;
    std::map<int, std::string> fields;
    std::map<int, std::vector<std::string_view>> lists;
    std::map<int, int> selected;
    std::map<int, bool> enabledState;
    std::map<int, std::string> buttonTexts;
    std::map<int, IconId> icons;
    bool timerRunning = false;
    int timerMs = 0;
    int timerStarts = 0;
    bool captured = false;
    std::vector<CursorKind> cursors;
    int previewUpdates = 0;
    DialogResult closedWith = DialogResult::Open;
    std::vector<FileDialogRequest> fileRequests;
    std::vector<std::string> fileAnswers;
    // What the person does while a file dialog is up (clicks in the main dialog, say).
    std::function<void()> whileFileDialogOpen;
    std::vector<CompanionWindow> shown;
    std::vector<CompanionWindow> raised;
    std::vector<CompanionWindow> closedCompanions;
    std::vector<PsdSizeForm> psdOpenings;
    int progressWindows = 0;
    bool progressClosedEarly = false;
    std::vector<bool> progressAnswers;
    int progressPolls = 0;
};

// Renders paint every plane with a constant, fetches of the source with another, so a test can tell
// which of the two the surface shows; displayPixels is the host library's own.
class TestHost : public DialogHost {
public:
    static constexpr std::uint8_t kFiltered = 200;
    static constexpr std::uint8_t kSource = 60;

    PixelRect filterRect() const override { return filter; }
    std::int32_t planes() const override { return planeCount; }
    std::int32_t imageMode() const override { return deep ? 17 : 3; }
    bool is32Bit() const override { return deep; }
    bool hostCanPreview() const override { return canPreview; }
    bool hostSupportsReducedPreview() const override { return canPreview && reduced; }
    bool hostErrorPending() const override { return result != 0; }
    void clearHostError() override { result = 0; }
    void setHostResult(std::int16_t code) override { result = code; }
    // Records the export with the records' size, asking keepGoing psdPolls times as a real export would.
    std::int32_t exportPsd(const std::string& path, const std::function<bool()>& keepGoing) override
    {
        const PsdSizeChoice size =
            parameters != nullptr ? PsdSizeChoice{parameters->psdSizeMode, parameters->psdWidth, parameters->psdHeight}
                                  : PsdSizeChoice{};
        exports.push_back(PsdExport{path, size, true});
        for (int i = 0; i < psdPolls; ++i)
            if (!keepGoing()) {
                exports.back().finished = false;
                return kPsdExportStopped;
            }
        return exportResult;
    }
    void openWebsite() override { ++websiteOpenings; }
    std::function<void()> whileRendering;  // runs at the start of every preview render
    void renderPreview(const PreviewRequest& r) override
    {
        if (whileRendering)
            whileRendering();
        renders.push_back(r);
        std::memset(r.buffer, kFiltered, static_cast<std::size_t>(r.planes) * r.width * r.height);
    }
    void fetchPreviewSource(const PreviewRequest& r) override
    {
        fetches.push_back(r);
        std::memset(r.buffer, kSource, static_cast<std::size_t>(r.planes) * r.width * r.height);
    }
    void displayPreview(const PreviewRequest& r, std::int32_t row, std::int32_t column, DrawingSurface& s) override
    {
        ++displays;
        PSPixelMap map = previewPixelMap(r, r.planes >= 3 ? plugInModeRGBColor : plugInModeGrayScale);
        PIDrawingSurface surface{s.pixels, s.width, s.height, s.rowBytes};
        hostkit::drawPixelMap(&map, &map.bounds, row, column, &surface);
    }
    std::vector<std::uint8_t> hostColourProfile() const override { return profile; }
    void writeUndoFile(int slot, const Settings& s) override { undoFiles[slot] = s; }
    void readUndoFile(int slot, Settings& s) override
    {
        readSlots.push_back(slot);
        const auto it = undoFiles.find(slot);
        if (it != undoFiles.end())
            copySettings(s, it->second);
    }
    void displayRgbPicture(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, std::int32_t rowBytes,
                           std::int32_t row, std::int32_t column, DrawingSurface& s) override
    {
        ++rgbDisplays;
        PSPixelMap map = rgbPixelMap(rgb, width, height, rowBytes);
        PIDrawingSurface surface{s.pixels, s.width, s.height, s.rowBytes};
        hostkit::drawPixelMap(&map, &map.bounds, row, column, &surface);
    }
    // Records the page asked for and the settings in force, so a test can see that they come back.
    bool writeMemoryDotsPage(const std::string& pagePath, const std::array<bool, kMemoryDotCount>& holds,
                             std::string& leftOff) override
    {
        pages.push_back(Page{pagePath, holds});
        leftOff = pageLeavesOff;
        return pageWritten;
    }
    std::string pageLeavesOff;  // what the next page says it left off
    bool pageWritten = true;

    PixelRect filter{0, 0, 200, 300};
    std::int32_t planeCount = 3;
    bool deep = false;
    bool canPreview = true;
    bool reduced = true;
    std::int16_t result = 0;
    std::vector<PreviewRequest> renders;
    std::vector<PreviewRequest> fetches;
    int displays = 0;
    std::vector<std::uint8_t> profile;
    std::map<int, Settings> undoFiles;
    std::vector<int> readSlots;
    int rgbDisplays = 0;
    struct Page {
        std::string path;
        std::array<bool, kMemoryDotCount> holds;
    };
    std::vector<Page> pages;
    struct PsdExport {
        std::string path;
        PsdSizeChoice size;
        bool finished = false;
    };
    std::vector<PsdExport> exports;
    // The records an export reads its size from.
    const ParameterBlock* parameters = nullptr;
    int psdPolls = 3;
    std::int32_t exportResult = 0;  // what an export that ran to its end answers
    int websiteOpenings = 0;
};

// The module's records as PluginGlobals and the engine memory hold them.
struct ModuleRecords {
    ParameterBlock parameters{};
    PixelRect previewRect{};
    std::uint8_t* previewBuffer = nullptr;
    std::int32_t previewWidth = 0, previewHeight = 0, previewPlaneSize = 0, previewPlanes = 0;
    PixelRect previewArea{};
    std::int32_t fitScale = 0, effectiveFitScale = 0;
    UndoSlots undoSlots{};
    Settings undoSnapshots[2]{};
    TiledImage* presetThumbnail = nullptr;
    std::int32_t dotPersistent[kMemoryDotCount]{};
    TiledImage* wellImage = nullptr;

    DialogRecords records()
    {
        return DialogRecords{parameters,
                             PreviewRecords{previewRect, previewBuffer, previewWidth, previewHeight, previewPlaneSize,
                                            previewPlanes, previewArea, fitScale, effectiveFitScale},
                             undoSlots,
                             undoSnapshots,
                             presetThumbnail,
                             runPyramidStepsInOrder,
                             dotPersistent,
                             wellImage};
    }
};

class DialogTest : public ::testing::Test {
protected:
    DialogTest()
    {
        setSettingsName(m.parameters.settings, kDefaultSettingsName);
        resetSettingsToDefaults(m.parameters.settings);
        m.parameters.settings.randomSeed = 5;
        m.parameters.previewScale = 1;
        m.parameters.psdSizeMode = 1;
        m.parameters.psdWidth = m.parameters.psdHeight = 100;
        emptyUndoSlots(m.undoSlots);
        host.parameters = &m.parameters;
    }

    // Builds the controller and runs the opening sequence, after the snapshot the selector flow takes.
    DialogController& open()
    {
        takeSnapshot(m.undoSlots, m.undoSnapshots, m.parameters.settings, true, host);
        controller = std::make_unique<DialogController>(m.records(), host);
        controller->attachView(&view);
        controller->open();
        return *controller;
    }

    Settings& settings() { return m.parameters.settings; }

    // A press and release at one point, as a click on a painted control.
    void click(int x, int y)
    {
        controller->mousePress(x, y, MouseButton::Left, false);
        controller->mouseRelease(x, y, MouseButton::Left);
    }

    // The RGBA pixel of the controller's drawing surface at client (x, y).
    std::array<std::uint8_t, 4> surfacePixel(int x, int y) const
    {
        const DrawingSurface s = controller->previewSurface();
        const std::uint8_t* p = s.pixels + y * s.rowBytes + 4 * x;
        return {p[0], p[1], p[2], p[3]};
    }

    // The controller writes the memory dots' files into the working folder: a scratch folder per test.
    ScratchFolder state;
    ScopedEnv stateDir{"PRISMATORIA_STATE_DIR", state.path.c_str()};
    ModuleRecords m;
    TestHost host;
    RecordingView view;
    std::unique_ptr<DialogController> controller;
};

}  // namespace dialogtest
