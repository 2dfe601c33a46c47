// The button commands in their order, the snapshot each is due, and closing with OK or Cancel.
#include "dialog/dialog_controller.h"
#include "settings/random.h"
#include "settings/settings_ops.h"

namespace {

bool isMemoryDot(int id) { return id >= kIdFirstDot && id <= kIdLastDot; }

constexpr float kDice3Strength = 0.333f;
constexpr float kDice3SmallStrength = 0.1f;

}  // namespace

SnapshotKind DialogController::snapshotDueFor(int id) const
{
    if (isMemoryDot(id))
        return memoryDotHoldsSettings(id) && !state_.ctrlAtPress ? SnapshotKind::WithFile : SnapshotKind::None;
    switch (id) {
    case kIdLoad:
        return SnapshotKind::WithFile;
    case kIdThumbnailWell:
        return wellShowsDot() ? SnapshotKind::WithFile : SnapshotKind::None;
    case kIdNextGlue:
    case kIdRandomize:
    case kIdDice3:
    case kIdDice3Small:
    case kIdRandomseed:
    case kIdReset:
    case kIdPsd:
    case kIdInfo:
        return SnapshotKind::InMemory;
    default:
        return SnapshotKind::None;
    }
}

void DialogController::takeSnapshotOf(SnapshotKind kind)
{
    if (kind == SnapshotKind::None)
        return;
    // A snapshot holds what the controls show: a bar or a field the user changed reaches Settings only when
    // the controls are read, and a snapshot without it could never bring that change back.
    readControlsIntoSettings();
    takeSnapshot(records_.undoSlots, records_.undoSnapshots, settings(), kind == SnapshotKind::WithFile, host_);
}

void DialogController::runCommand(int id)
{
    Settings& s = settings();
    bool render = false;
    const auto statusChanged = [&] { repaint(kIdStatusLine); };
    // A note of a failed file command stands until the next command.
    if (!statusNote_.empty()) {
        statusNote_.clear();
        statusChanged();
    }

    if (id == kIdZoomOut)
        render = zoomOut();
    else if (id == kIdZoomIn)
        render = zoomIn();
    else if (id == kIdZoom100)
        render = zoomTo100();
    updateZoomButtons();

    if (id == kIdSave) {
        savePreset();
        statusChanged();
    }
    if (id == kIdLoad && loadPreset()) {
        writeSettingsToControls();
        render = true;
        statusChanged();
    }
    if (id == kIdPsd)
        openPsdSizeDialog();
    if ((isMemoryDot(id) || id == kIdThumbnailWell) && memoryDotCommand(id))
        render = true;
    if (id == kIdGallery)
        buildPresetsGallery();
    if (id == kIdLogo)
        openAboutBox();
    if (id == kIdInfo)
        openInfoBox();
    if (id == kIdUndo) {
        undo(records_.undoSlots, records_.undoSnapshots, s, host_);
        writeSettingsToControls();
        render = true;
        statusChanged();
    }

    const SnapshotKind snapshot = snapshotDueFor(id);
    if ((id == kIdUndo || snapshot != SnapshotKind::None) && !isMemoryDot(id) && id != kIdThumbnailWell)
        demoteCurrentDot();

    // The commands below start from Settings: a value typed a moment ago, not yet read, is read first so
    // that writing the controls back does not lose it.
    const bool editsSettings = id == kIdNextGlue || id == kIdRandomize || id == kIdDice3 || id == kIdDice3Small ||
                               id == kIdRandomseed || id == kIdReset;
    if (editsSettings)
        readControlsIntoSettings();

    if (id == kIdNextGlue) {
        s.glue = s.glue >= describeControl(kIdGlueList).maximum ? 1 : s.glue + 1;
        writeSettingsToControls();
        render = true;
    }
    if (id == kIdRandomize || id == kIdDice3 || id == kIdDice3Small || id == kIdRandomseed) {
        if (id == kIdRandomize)
            randomizeSettingsFully(s);
        else if (id == kIdDice3)
            randomizeSettings(s, kDice3Strength);
        else if (id == kIdDice3Small)
            randomizeSettings(s, kDice3SmallStrength);
        else
            s.randomSeed = drawRandomSeed();
        writeSettingsToControls();
        render = true;
        setSettingsName(s, kRandomSettingsName);
        statusChanged();
    }
    if (id == kIdReset) {
        resetSettingsToDefaults(s);
        setSettingsName(s, kPlainSettingsName);
        writeSettingsToControls();
        render = true;
        statusChanged();
    }

    takeSnapshotOf(snapshot);

    if (view_ != nullptr)
        view_->stopTimer();
    if (render)
        renderPreview();

    if (id == kIdOk && !state_.batchRunning)
        closeWith(kIdOk);
    if (id == kIdCancel && !state_.batchRunning)
        closeWith(kIdCancel);
}

void DialogController::closeWith(int result)
{
    if (view_ != nullptr)
        view_->stopTimer();
    if (result == kIdOk) {
        readControlsIntoSettings();
    } else {
        settings() = state_.openingSettings;
    }
    forgetDialogWindow();
    closeCompanionWindows();
    discardMemoryDotDisplay();
    host_.setHostResult(result == kIdOk ? 0 : -128);
    state_.dialogResult = result == kIdOk ? 1 : 2;
    if (view_ != nullptr)
        view_->closeDialog(result == kIdOk ? kDialogClosedOk : kDialogClosedCancel);
}
