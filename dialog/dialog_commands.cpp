// The command chain: the handler of each control in the order the chain runs them, the snapshot each is
// due, the PSD export and closing with OK or Cancel.
#include "dialog/dialog_controller.h"
#include "files/psd_export.h"
#include "io/text.h"
#include "settings/random.h"
#include "settings/settings_ops.h"

namespace {

bool isMemoryDot(int id)
{
    return MemoryDotMap::slotOf(id) >= 0;
}

constexpr float kDice3Strength = 0.333f;
constexpr float kDice3SmallStrength = 0.1f;

}  // namespace

SnapshotKind DialogController::snapshotDueFor(int id) const
{
    if (isMemoryDot(id))
        return dots_.holdsSettings(MemoryDotMap::slotOf(id)) && !state_.ctrlAtPress ? SnapshotKind::WithFile
                                                                                    : SnapshotKind::None;
    switch (id) {
    case kIdLoad: return SnapshotKind::WithFile;
    case kIdThumbnailWell: return dots_.wellDot() != -1 ? SnapshotKind::WithFile : SnapshotKind::None;
    case kIdNextGlue:
    case kIdRandomize:
    case kIdDice3:
    case kIdDice3Small:
    case kIdRandomseed:
    case kIdReset:
    case kIdPsd:
    case kIdInfo: return SnapshotKind::InMemory;
    default: return SnapshotKind::None;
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

const DialogController::CommandHandler* DialogController::commandHandlerOf(int id)
{
    // In the order the chain runs them: the view's zoom first, so that the zoom buttons are up to date for
    // every command; then the commands that act on files, windows and the dots; then those that edit the
    // Settings from the controls' values; closing last.
    static constexpr CommandHandler kHandlers[] = {
        {kIdZoomOut, kIdZoomOut, ChainStage::View, &DialogController::zoomCommand},
        {kIdZoomIn, kIdZoomIn, ChainStage::View, &DialogController::zoomCommand},
        {kIdZoom100, kIdZoom100, ChainStage::View, &DialogController::zoomCommand},
        {kIdSave, kIdSave, ChainStage::Act, &DialogController::saveCommand},
        {kIdLoad, kIdLoad, ChainStage::Act, &DialogController::loadCommand},
        {kIdPsd, kIdPsd, ChainStage::Act, &DialogController::psdCommand},
        {kIdFirstDot, kIdLastDot, ChainStage::Act, &DialogController::memoryDotCommand},
        {kIdThumbnailWell, kIdThumbnailWell, ChainStage::Act, &DialogController::wellCommand},
        {kIdGallery, kIdGallery, ChainStage::Act, &DialogController::galleryCommand},
        {kIdLogo, kIdLogo, ChainStage::Act, &DialogController::logoCommand},
        {kIdInfo, kIdInfo, ChainStage::Act, &DialogController::infoCommand},
        {kIdUndo, kIdUndo, ChainStage::Act, &DialogController::undoCommand},
        {kIdNextGlue, kIdNextGlue, ChainStage::EditSettings, &DialogController::nextGlueCommand},
        {kIdRandomize, kIdRandomize, ChainStage::EditSettings, &DialogController::randomCommand},
        {kIdDice3, kIdDice3, ChainStage::EditSettings, &DialogController::randomCommand},
        {kIdDice3Small, kIdDice3Small, ChainStage::EditSettings, &DialogController::randomCommand},
        {kIdRandomseed, kIdRandomseed, ChainStage::EditSettings, &DialogController::randomCommand},
        {kIdReset, kIdReset, ChainStage::EditSettings, &DialogController::resetCommand},
        {kIdOk, kIdOk, ChainStage::Close, &DialogController::closeCommand},
        {kIdCancel, kIdCancel, ChainStage::Close, &DialogController::closeCommand},
    };
    for (const CommandHandler& h : kHandlers)
        if (id >= h.firstId && id <= h.lastId)
            return &h;
    return nullptr;
}

void DialogController::runCommand(int id)
{
    // A note of a failed file command stands until the next command.
    if (output_.clearStatusNote())
        output_.repaint(kIdStatusLine);

    const CommandHandler* handler = commandHandlerOf(id);
    const auto runAt = [&](ChainStage stage) {
        return handler != nullptr && handler->stage == stage && (this->*handler->run)(id);
    };
    bool render = runAt(ChainStage::View);
    updateZoomButtons();
    render = runAt(ChainStage::Act) || render;

    const SnapshotKind snapshot = snapshotDueFor(id);
    if ((id == kIdUndo || snapshot != SnapshotKind::None) && !isMemoryDot(id) && id != kIdThumbnailWell)
        dots_.demoteCurrent();

    // The commands below start from Settings: a value typed a moment ago, not yet read, is read first so
    // that writing the controls back does not lose it.
    if (handler != nullptr && handler->stage == ChainStage::EditSettings)
        readControlsIntoSettings();
    render = runAt(ChainStage::EditSettings) || render;

    takeSnapshotOf(snapshot);

    if (output_.view() != nullptr)
        output_.view()->stopTimer();
    if (render)
        renderPreview();

    runAt(ChainStage::Close);
}

bool DialogController::zoomCommand(int id)
{
    if (id == kIdZoomOut)
        return preview_.zoomOut();
    if (id == kIdZoomIn)
        return preview_.zoomIn();
    return preview_.zoomTo100();
}

bool DialogController::saveCommand(int)
{
    files_.save();
    output_.repaint(kIdStatusLine);
    return false;
}

bool DialogController::loadCommand(int)
{
    if (!files_.load())
        return false;
    writeSettingsToControls();
    output_.repaint(kIdStatusLine);
    return true;
}

bool DialogController::psdCommand(int)
{
    companions_.openPsdSizeDialog();
    return false;
}

void DialogController::storeDot(int slot)
{
    files_.captureThumbnail();
    readControlsIntoSettings();
    dots_.store(slot, settings(), files_.thumbnailRecord());
}

void DialogController::recallDot(int slot)
{
    dots_.recall(slot, settings(), files_.thumbnailRecord());
    writeSettingsToControls();
    output_.repaint(kIdStatusLine);
}

bool DialogController::memoryDotCommand(int id)
{
    const int slot = MemoryDotMap::slotOf(id);
    if (!dots_.holdsSettings(slot)) {
        // A right-click stores a permanent dot whatever the Ctrl key says; Ctrl counts only with the left button.
        dots_.setPersistent(slot, state_.rightAtPress || !state_.ctrlAtPress);
        storeDot(slot);
        return false;
    }
    if (state_.rightAtPress) {
        dots_.clear(slot);
        return false;
    }
    if (state_.ctrlAtPress) {
        dots_.makeTemporary(slot);
        return false;
    }
    recallDot(slot);
    return true;
}

bool DialogController::wellCommand(int)
{
    if (state_.rightAtPress) {
        files_.publishMemoryDots(dots_.holdings());
        return false;
    }
    if (state_.ctrlAtPress)
        return resave_.run(state_.batchRunning);
    if (dots_.wellDot() == -1)
        return false;
    recallDot(dots_.wellDot());
    return true;
}

bool DialogController::galleryCommand(int)
{
    files_.buildPresetsGallery();
    return false;
}

bool DialogController::logoCommand(int)
{
    companions_.openAboutBox();
    return false;
}

bool DialogController::infoCommand(int)
{
    companions_.openInfoBox();
    return false;
}

bool DialogController::undoCommand(int)
{
    undo(records_.undoSlots, records_.undoSnapshots, settings(), host_);
    writeSettingsToControls();
    output_.repaint(kIdStatusLine);
    return true;
}

bool DialogController::nextGlueCommand(int)
{
    Settings& s = settings();
    s.glue = s.glue >= describeControl(kIdGlueList).maximum ? 1 : s.glue + 1;
    writeSettingsToControls();
    return true;
}

bool DialogController::randomCommand(int id)
{
    Settings& s = settings();
    if (id == kIdRandomize)
        randomizeSettingsFully(s);
    else if (id == kIdDice3)
        randomizeSettings(s, kDice3Strength);
    else if (id == kIdDice3Small)
        randomizeSettings(s, kDice3SmallStrength);
    else
        s.randomSeed = drawRandomSeed();
    writeSettingsToControls();
    setSettingsName(s, kRandomSettingsName);
    output_.repaint(kIdStatusLine);
    return true;
}

bool DialogController::resetCommand(int)
{
    Settings& s = settings();
    resetSettingsToDefaults(s);
    setSettingsName(s, kPlainSettingsName);
    writeSettingsToControls();
    output_.repaint(kIdStatusLine);
    return true;
}

bool DialogController::closeCommand(int id)
{
    if (!state_.batchRunning)
        closeWith(id);
    return false;
}

void DialogController::closeWith(int result)
{
    if (output_.view() != nullptr)
        output_.view()->stopTimer();
    if (result == kIdOk) {
        readControlsIntoSettings();
    } else {
        settings() = state_.openingSettings;
    }
    companions_.setDialogWindowKnown(false);
    companions_.closeAll();
    dots_.discard();
    host_.setHostResult(result == kIdOk ? 0 : -128);
    state_.dialogResult = result == kIdOk ? DialogResult::Ok : DialogResult::Cancel;
    if (output_.view() != nullptr)
        output_.view()->closeDialog(state_.dialogResult);
}

void DialogController::psdSizeAccepted(const PsdSizeChoice& choice)
{
    companions_.closed(CompanionWindow::PsdSize);
    DialogView* view = output_.view();
    if (state_.dialogResult != DialogResult::Open || !companions_.dialogWindowKnown() || view == nullptr)
        return;
    ParameterBlock& pb = records_.parameters;
    pb.psdSizeMode = choice.mode;
    pb.psdWidth = choice.width;
    pb.psdHeight = choice.height;
    const std::string path = files_.chooseFile(FileDialogPurpose::SavePsd, kPsdResultName);
    if (path.empty())
        return;
    // The export renders the Settings the controls show, also a value typed a moment ago.
    readControlsIntoSettings();
    view->stopTimer();
    output_.setCursor(CursorKind::Wait);
    std::int32_t result = 0;
    view->runProgressWindow([this, &path, &result](const std::function<bool()>& keepGoing) {
        // A failed or stopped export leaves no file behind and the dialog as it was; there is nothing to undo.
        result = host_.exportPsd(path, keepGoing);
    });
    output_.setCursor(CursorKind::Arrow);
    // A stopped export was the person's own choice; a failure is said on the status line.
    if (result != 0 && result != kPsdExportStopped)
        output_.noteOnStatusLine("PSD not written: " + fileNameOf(path.c_str()));
}
