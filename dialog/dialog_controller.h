// The main dialog's controller: control state, the opening sequence, mouse, keyboard, timer and commands,
// snapshots and undo, and the preview. It works on the module's own records, handed over by reference,
// talks to the toolkit through DialogView and to the module and host through DialogHost.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/control_table.h"
#include "dialog/dialog_events.h"
#include "dialog/dialog_host.h"
#include "dialog/dialog_view.h"
#include "dialog/memory_dots.h"
#include "dialog/undo.h"
#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "settings/settings.h"

inline constexpr int kDelayedRenderMilliseconds = 1000;

struct ControlState {
    std::int32_t value = 0;  // bar position, list position + 1
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool enabled = true;
    bool pressed = false;    // a memory dot held down with the pointer inside it
};

struct ClientPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
    friend constexpr bool operator==(const ClientPoint&, const ClientPoint&) = default;
};

struct DialogState {
    std::int32_t capturedControl = -1;
    ClientPoint pointer;
    ClientPoint lastPointer;  // the position already acted on
    bool ctrlAtPress = false;
    bool rightAtPress = false;
    Settings openingSettings{};
    int dialogResult = 0;     // 0 open, 1 OK, 2 Cancel
    bool batchRunning = false;
};

// The preview's fields of PluginGlobals, by reference, so that each keeps its one home in the module's record.
struct PreviewRecords {
    PixelRect& previewRect;
    std::uint8_t*& previewBuffer;
    std::int32_t& previewWidth;
    std::int32_t& previewHeight;
    std::int32_t& previewPlaneSize;
    std::int32_t& previewPlanes;
    PixelRect& previewArea;
    std::int32_t& fitScale;
    std::int32_t& effectiveFitScale;
};

// Everything of the module's state the dialog edits: the ParameterBlock (Settings, previewScale, the view
// origin, renderTarget), the preview fields of PluginGlobals, and the undo marks with their two records.
struct DialogRecords {
    ParameterBlock& parameters;
    PreviewRecords preview;
    UndoSlots& undoSlots;
    Settings (&undoSnapshots)[2];
    // The 128 x 128 picture preset files carry (nullptr when the module has none), and how the pyramids of
    // the pictures read and written are built.
    TiledImage* presetThumbnail = nullptr;
    PyramidStepRunner pyramidSteps = runPyramidStepsInOrder;
    // The memory dots' records of PluginGlobals: the 25 dotPersistent flags of the memory-dot map and the
    // 88 x 88 Rgba8 picture of the thumbnail well. Without them the controller keeps its own, so that the
    // dots work (all temporary) for a caller that has none.
    std::int32_t* dotPersistent = nullptr;
    TiledImage* wellImage = nullptr;
};

// A TiledImage the controller allocates for itself and releases with it.
struct OwnedImage {
    TiledImage image;
    OwnedImage() = default;
    ~OwnedImage() { releaseTiledImage(image); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
};

// The snapshot a command, a release or the timer is due, decided after it has acted.
enum class SnapshotKind : std::uint8_t { None, InMemory, WithFile };

class DialogController final : public DialogEvents {
public:
    DialogController(DialogRecords records, DialogHost& host);
    // Leaves PluginGlobals without a pointer into the controller's preview buffer.
    ~DialogController() override;
    DialogController(const DialogController&) = delete;
    DialogController& operator=(const DialogController&) = delete;

    // DialogEvents.
    void attachView(DialogView* view) override;
    void open() override;
    void mousePress(int x, int y, MouseButton button, bool ctrl) override;
    void mouseMove(int x, int y) override;
    void mouseRelease(int x, int y, MouseButton button) override;
    void fieldEdited(int id, std::string_view text) override;
    void listChosen(int id, int index) override;
    void buttonClicked(int id) override;
    void timerFired() override;
    void keyPressed(DialogKey key) override;
    void closeRequested() override;
    std::int32_t controlValue(int id) const override;
    std::int32_t controlMinimum(int id) const override;
    std::int32_t controlMaximum(int id) const override;
    bool controlEnabled(int id) const override;
    bool controlPressed(int id) const override;
    MemoryDotLook memoryDotLook(int id) const override;
    std::string_view settingsName() const override;
    DrawingSurface previewSurface() const override;
    PixelRect previewOutlineRect() const override;
    PixelRect previewPictureDestination() const override;
    int dialogResult() const override;
    bool presetThumbnail(std::string_view path, std::uint8_t* rgba) override;
    void companionClosed(CompanionWindow window, int result) override;
    void psdSizeAccepted(const PsdSizeChoice& choice) override;
    void openWebsite() override;

    // The rest of the controller's state, for the module and for tests.
    const ControlState& controlState(int id) const;
    const DialogState& dialogState() const { return state_; }
    // Whether a companion window is open, as the controller has marked it.
    bool companionOpen(CompanionWindow window) const;
    // false once the host could not show a preview or an error was pending at opening.
    bool previewOn() const { return previewOn_; }
    // The painted control under a point, or -1.
    int hitTest(int x, int y) const;
    // The memory dots' states and the slot the well shows; a slot's persistent flag.
    const MemoryDotDisplay& memoryDots() const { return dots_; }
    bool dotPersistent(int slot) const;

    // The transfer between the controls and Settings.
    void readControlsIntoSettings();
    void writeSettingsToControls();

    // The preview.
    void computeFitScale();
    void setPreviewRect(std::int32_t z);
    void renderPreview();
    void showPreview(bool fillAround);
    bool zoomOut();  // each true when it asks for a render
    bool zoomIn();
    bool zoomTo100();
    void panBy(int dx, int dy);
    void updateZoomButtons();

private:
    Settings& settings() const { return records_.parameters.settings; }
    ControlState& control(int id);
    void setFieldTextAsProgram(int id, std::int32_t value);
    void setCursor(CursorKind cursor);
    void repaint(int id);
    void runCommand(int id);
    void drainCommandQueue();
    SnapshotKind snapshotDueFor(int id) const;
    void takeSnapshotOf(SnapshotKind kind);
    void dragBar(int id);
    void allocatePreviewBuffer();
    PreviewRequest previewRequest() const;
    void clampViewOrigin();
    void recentre(std::int32_t from, std::int32_t to);
    void openPreview();
    void closeWith(int result);

    // Runs the file dialog of a purpose from its remembered folder; on success the folder text takes the
    // chosen path up to the file name and, when given, name takes the file name with its extension. Answers
    // the full path, or an empty text when the dialog was cancelled (then nothing changes).
    std::string chooseFile(FileDialogPurpose purpose, std::string_view proposedName, char* name = nullptr);
    // The preset thumbnail from the centred square of the preview picture (nothing without either).
    void captureThumbnail();
    // A file command that failed says so on the status line, in place of the settings' name, until the
    // next command.
    void noteOnStatusLine(std::string note);

    // Where the next pieces of the dialog join: tooltips, memory dots and the well, the file commands and
    // the companion windows.
    void createTooltips();
    void clearMemoryDotDisplay();
    void showStoredMemoryDots();
    void storeOpeningSettingsInFreeDot();
    void showHoveredDotInWell();
    void savePreset();
    bool loadPreset();
    void openPsdSizeDialog();
    bool memoryDotCommand(int id);  // true when it asks for a preview render
    bool memoryDotHoldsSettings(int id) const;
    bool wellShowsDot() const;
    void buildPresetsGallery();
    void openAboutBox();
    void openInfoBox();
    void demoteCurrentDot();
    void forgetDialogWindow();
    void closeCompanionWindows();
    void discardMemoryDotDisplay();

    // The preset thumbnail, or an image without storage (which reads and writes no picture) when the module
    // has none.
    TiledImage& thumbnailRecord();

    // The memory dots' gestures and the well (slot i is dot i + 1, control 121 + i).
    std::int32_t* persistentFlags() const;
    std::int32_t& persistentFlag(int slot) { return persistentFlags()[slot]; }
    bool holdsSettings(int slot) const;
    void repaintDot(int slot);
    void storeDot(int slot);
    bool recallDot(int slot);
    void makeDotTemporary(int slot);
    void clearDot(int slot);
    void showDotInWell(int slot);
    void clearWell();
    TiledImage* wellImage();
    void drawWellPicture();
    void publishMemoryDots();
    bool resaveFolder();
    bool resavePreset(const std::string& path, const std::string& name);

    DialogRecords records_;
    DialogHost& host_;
    DialogView* view_ = nullptr;
    std::array<ControlState, kControlCount> controls_{};
    DialogState state_;
    bool previewOn_ = false;
    bool pictureShown_ = false;
    PixelRect pictureDestination_;
    CursorKind cursorState_ = CursorKind::Arrow;
    std::deque<int> commandQueue_;
    std::string statusNote_;   // what the status line shows instead of the settings' name, or empty
    std::vector<std::uint8_t> previewStorage_;
    std::vector<std::uint8_t> surfacePixels_;
    MemoryDotDisplay dots_;
    mutable std::array<std::int32_t, kMemoryDotCount> ownPersistent_{};  // when the records hold no flags
    TiledImage noThumbnail_;
    OwnedImage ownWell_;
    OwnedImage hoverThumbnail_;  // the 128 x 128 picture a hovered dot's file holds
    // The companion windows' open marks (About, Info, PSD size), and whether the main dialog's window is
    // still the owner of the file and progress dialogs.
    std::array<bool, 3> companionOpen_{};
    bool dialogWindowKnown_ = false;
};

// The longest leading decimal number of a field's text (after leading blanks), 0 when there is none.
double parseLeadingNumber(std::string_view text);

// A value in the general decimal format "%g".
std::string formatGeneral(double value);
