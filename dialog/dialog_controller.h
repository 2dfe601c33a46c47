// The main dialog's controller: the control states, the opening sequence, mouse, keyboard and timer, the
// command chain, snapshots and undo. The preview's navigation, the memory dots and the well, the dialog's
// files, the folder re-save and the companion windows' marks are rooms of their own that it holds. It works
// on the module's own records, handed over by reference, talks to the toolkit through DialogView and to the
// module and host through DialogHost.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "dialog/companion_marks.h"
#include "dialog/control_table.h"
#include "dialog/dialog_events.h"
#include "dialog/dialog_host.h"
#include "dialog/dialog_output.h"
#include "dialog/dialog_records.h"
#include "dialog/dialog_view.h"
#include "dialog/folder_resave.h"
#include "dialog/memory_dot_map.h"
#include "dialog/preset_files.h"
#include "dialog/preview_navigation.h"
#include "dialog/undo.h"
#include "settings/settings.h"

inline constexpr int kDelayedRenderMilliseconds = 1000;

struct ControlState {
    std::int32_t value = 0;  // bar position, list position + 1
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool enabled = true;
    bool pressed = false;  // a memory dot held down with the pointer inside it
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
    DialogResult dialogResult = DialogResult::Open;
    bool batchRunning = false;
};

// The snapshot a command, a release or the timer is due, decided after it has acted.
enum class SnapshotKind : std::uint8_t {
    None,
    InMemory,
    WithFile
};

class DialogController final : public DialogEvents, private DialogControls {
public:
    DialogController(DialogRecords records, DialogHost& host);
    ~DialogController() override = default;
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
    DialogResult dialogResult() const override;
    bool presetThumbnail(std::string_view path, std::uint8_t* rgba) override;
    void companionClosed(CompanionWindow window, int result) override;
    void psdSizeAccepted(const PsdSizeChoice& choice) override;
    void openWebsite() override;

    // The control states and the rooms, as the module and the tests read them.
    const ControlState& controlState(int id) const;
    const DialogState& dialogState() const { return state_; }
    const PreviewNavigation& preview() const { return preview_; }
    const MemoryDotMap& memoryDots() const { return dots_; }
    const CompanionMarks& companions() const { return companions_; }
    // The painted control under a point, or -1.
    int hitTest(int x, int y) const;

    // The transfer between the controls and Settings, and a render of the preview from what they show.
    void readControlsIntoSettings() override;
    void writeSettingsToControls() override;
    void renderPreview() override;

private:
    // A step of the command chain: the handler of one or more controls, and where in the chain it runs.
    enum class ChainStage : std::uint8_t {
        View,
        Act,
        EditSettings,
        Close
    };
    struct CommandHandler {
        int firstId;
        int lastId;
        ChainStage stage;
        bool (DialogController::*run)(int id);  // true when the command asks for a preview render
    };
    static const CommandHandler* commandHandlerOf(int id);

    Settings& settings() override { return records_.parameters.settings; }
    const Settings& settings() const { return records_.parameters.settings; }
    ControlState& control(int id);
    void setFieldTextAsProgram(int id, std::int32_t value);
    void runCommand(int id);
    void drainCommandQueue();
    SnapshotKind snapshotDueFor(int id) const;
    void takeSnapshotOf(SnapshotKind kind);
    void dragBar(int id);
    void updateZoomButtons();
    void closeWith(int result);
    void storeDot(int slot);
    void recallDot(int slot);

    // The command handlers, in the order of the chain.
    bool zoomCommand(int id);
    bool saveCommand(int id);
    bool loadCommand(int id);
    bool psdCommand(int id);
    bool memoryDotCommand(int id);
    bool wellCommand(int id);
    bool galleryCommand(int id);
    bool logoCommand(int id);
    bool infoCommand(int id);
    bool undoCommand(int id);
    bool nextGlueCommand(int id);
    bool randomCommand(int id);
    bool resetCommand(int id);
    bool closeCommand(int id);

    DialogRecords records_;
    DialogHost& host_;
    DialogOutput output_;
    std::array<ControlState, kControlCount> controls_{};
    DialogState state_;
    std::deque<int> commandQueue_;
    PreviewNavigation preview_;
    MemoryDotMap dots_;
    PresetFiles files_;
    FolderResave resave_;
    CompanionMarks companions_;
};

// The longest leading decimal number of a field's text (after leading blanks), 0 when there is none.
double parseLeadingNumber(std::string_view text);

// A value in the general decimal format "%g".
std::string formatGeneral(double value);
