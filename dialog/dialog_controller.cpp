// The controller's life: construction over the module's records, the opening sequence, the mouse and the
// keyboard, and what the painter reads.
#include "dialog/dialog_controller.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dialog/preview_geometry.h"

namespace {

// Sets the dialog up and turns mouse, keyboard and button events into drags, pans and commands.
// open() has to run before input is handled: it resets the controls, gives the bars their limits
// and marks the dialog open, and the input handlers return at once when it is not. A press
// captures a control, moves act on the captured one, and the release either queues its command or
// renders the preview. Buttons and keys go straight to runCommand. The view may be absent, so
// calls to it stand behind a null check, while the state is kept either way.
bool contains(PixelRect r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Pointer positions are kept in 16 bits; a value beyond them is held at the limit instead of
// wrapping to the other side, so 40000 becomes 32767.
std::int16_t clientCoordinate(int v)
{
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// The preview is left out because mousePress captures it only when pressGrabs allows it.
bool takesCapture(ControlKind kind)
{
    return kind == ControlKind::ValueBar || kind == ControlKind::Logo || kind == ControlKind::MemoryDot ||
           kind == ControlKind::ThumbnailWell;
}

// A value bar is captured too but has no command: its release takes a snapshot and renders.
bool issuesCommandOnRelease(ControlKind kind)
{
    return kind == ControlKind::Logo || kind == ControlKind::MemoryDot || kind == ControlKind::ThumbnailWell;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// preview_ must be declared before dots_, which is built from its surface, and records_ before the
// members that are given parts of it.
DialogController::DialogController(DialogRecords records, DialogHost& host)
    : records_(records), host_(host), preview_(records_.parameters, records_.preview, host_, output_),
      dots_(records_, host_, output_, preview_.surface()), files_(records_, host_, output_, *this, preview_),
      resave_(records_, output_, *this, files_), companions_(records_.parameters, host_, output_)
{
}

void DialogController::attachView(DialogView* view)
{
    output_.attach(view);
}

// There is no bounds check, so an id from outside must be tested first, as buttonClicked does.
ControlState& DialogController::control(int id)
{
    return controls_[static_cast<std::size_t>(id)];
}

const ControlState& DialogController::controlState(int id) const
{
    // An id outside the table reads as a default state, so the getters below accept any number.
    static const ControlState kNone{};
    return id >= 0 && id < kControlCount ? controls_[static_cast<std::size_t>(id)] : kNone;
}

void DialogController::open()
{
    // The window itself (steps 1, 2 and 4) is the view's; the rest follows in its order.
    DialogView* view = output_.view();
    companions_.setDialogWindowKnown(view != nullptr);
    if (view != nullptr) {
        view->layOutWindow();
        view->createTooltips();
        view->centreWindow();
    }

    // This also wipes the bars' limits and the enabled flags, so both are set further down.
    for (ControlState& c : controls_)
        c = ControlState{};
    state_ = DialogState{};
    records_.parameters.renderTarget = kTargetPreview;

    // Copied before the controls are read back, so Cancel restores the values as they came in, not
    // as the limits corrected them.
    state_.openingSettings = settings();

    for (const ControlDescriptor& d : controlTable())
        if (d.kind == ControlKind::IconButton && output_.view() != nullptr) {
            output_.view()->setButtonIcon(d.id, d.icon);
            output_.view()->setButtonText(d.id, "");
        }

    // The lists need their items before writeSettingsToControls selects one of them.
    if (output_.view() != nullptr)
        for (const int id : {kIdGlueList, kIdStripeKindList, kIdMergeList, kIdShapeList})
            output_.view()->fillList(id, listItems(id));

    // The limits must be in place before the controls are read, since that read clamps to them.
    for (const ControlDescriptor& d : controlTable())
        if (d.kind == ControlKind::ValueBar) {
            control(d.id).minimum = d.minimum;
            control(d.id).maximum = d.maximum;
        }

    // Writing and then reading back brings an out-of-range bar setting within its limits, in the
    // field, the bar and Settings alike.
    writeSettingsToControls();
    readControlsIntoSettings();

    dots_.clearAll();

    if (host_.is32Bit())
        for (const int id : {kIdGlueList, kIdNextGlue}) {
            control(id).enabled = false;
            if (output_.view() != nullptr)
                output_.view()->setControlEnabled(id, false);
        }

    preview_.open();

    dots_.showStored();
    updateZoomButtons();
    state_.dialogResult = DialogResult::Open;
    // storeDot captures a thumbnail and reads the controls, so it has to come after both the
    // controls and the preview are set up. A negative slot means there is none to fill.
    if (const int slot = dots_.firstTemporarySlot(); slot >= 0)
        storeDot(slot);

    if (preview_.on())
        preview_.show(true);
    if (view != nullptr)
        view->repaintAll();
}

// Finds only the preview and the kinds that take capture; a point on a button or list gives -1.
// Where rectangles overlap, the lowest id wins, and disabled controls are passed over.
int DialogController::hitTest(int x, int y) const
{
    for (int id = 0; id < kControlCount; ++id) {
        const ControlDescriptor& d = describeControl(id);
        if (!controls_[static_cast<std::size_t>(id)].enabled)
            continue;
        if ((d.kind == ControlKind::PreviewArea || takesCapture(d.kind)) && contains(d.rect, x, y))
            return id;
    }
    return -1;
}

void DialogController::mousePress(int x, int y, MouseButton button, bool ctrl)
{
    if (state_.dialogResult != DialogResult::Open)
        return;
    // The button and Ctrl are remembered here because the command runs at the release, and the
    // memory dot and well commands choose their action by them.
    state_.rightAtPress = button == MouseButton::Right;
    state_.ctrlAtPress = button == MouseButton::Left && ctrl;
    state_.pointer = ClientPoint{clientCoordinate(x), clientCoordinate(y)};
    const int id = hitTest(x, y);
    if (id < 0)
        return;
    const ControlKind kind = controlKind(id);
    if (kind == ControlKind::PreviewArea) {
        if (!preview_.pressGrabs())
            return;
        if (output_.view() != nullptr)
            output_.view()->captureMouse();
        state_.capturedControl = id;
        state_.lastPointer = state_.pointer;
        output_.setCursor(CursorKind::ClosedHand);
        return;
    }
    if (takesCapture(kind)) {
        if (output_.view() != nullptr)
            output_.view()->captureMouse();
        state_.capturedControl = id;
        // An unlikely position makes the mouseMove that follows count as a change, so a bar jumps
        // to the pointer and a dot shows as pressed without any real movement.
        state_.lastPointer.x = -999;
        mouseMove(x, y);
    }
}

void DialogController::mouseMove(int x, int y)
{
    if (state_.dialogResult != DialogResult::Open)
        return;
    state_.pointer = ClientPoint{clientCoordinate(x), clientCoordinate(y)};
    const int captured = state_.capturedControl;
    if (captured < 0) {
        dots_.hover(MemoryDotMap::slotOf(hitTest(state_.pointer.x, state_.pointer.y)));
        const bool overPreview = contains(controlRect(kIdPreview), x, y);
        output_.setCursor(overPreview && preview_.canPan() ? CursorKind::OpenHand : CursorKind::Arrow);
        return;
    }
    switch (controlKind(captured)) {
    case ControlKind::PreviewArea:
        output_.setCursor(CursorKind::ClosedHand);
        // Pans by the distance since the last move, so lastPointer has to be updated after each
        // step.
        preview_.panBy(state_.pointer.x - state_.lastPointer.x, state_.pointer.y - state_.lastPointer.y);
        state_.lastPointer = state_.pointer;
        break;
    case ControlKind::ValueBar: dragBar(captured); break;
    case ControlKind::MemoryDot: {
        // The pressed look follows the pointer: it goes when the pointer leaves the dot and
        // returns when it comes back.
        ControlState& dot = control(captured);
        dot.pressed = contains(controlRect(captured), x, y);
        if (!(state_.pointer == state_.lastPointer))
            output_.repaint(captured);
        state_.lastPointer = state_.pointer;
        break;
    }
    default: break;
    }
}

void DialogController::dragBar(int id)
{
    const ClientPoint adjusted{static_cast<std::int16_t>(state_.pointer.x - 4), state_.pointer.y};
    // For a bar, lastPointer holds the position shifted by 4, not the raw pointer, so both sides
    // of this test must be shifted.
    if (adjusted == state_.lastPointer)
        return;
    const PixelRect r = controlRect(id);
    ControlState& bar = control(id);
    const std::int32_t d = std::max<std::int32_t>(1, bar.maximum - bar.minimum);
    // Maps the thumb's travel, the width less 14 pixels, onto the limits. With left 100, width 114
    // and limits 0 to 200, a pointer at 155 is shifted to 151 and gives 50 * 200 / 100 = 100. The
    // width must exceed 14, and a pointer past either end is caught by the clamp below.
    const std::int32_t value = bar.minimum + (adjusted.x - r.left - 1) * d / (r.width() - 14);
    bar.value = std::clamp(value, bar.minimum, bar.maximum);
    output_.repaint(id);
    // The field has to follow the bar, because reading the controls takes the field's text. No
    // render happens until the release.
    setFieldTextAsProgram(describeControl(id).partner, bar.value);
    state_.lastPointer = adjusted;
}

void DialogController::mouseRelease(int, int, MouseButton)
{
    if (state_.dialogResult != DialogResult::Open)
        return;
    if (output_.view() != nullptr)
        output_.view()->releaseMouse();
    const int captured = state_.capturedControl;
    if (captured >= 0 && issuesCommandOnRelease(controlKind(captured))) {
        ControlState& c = control(captured);
        if (controlKind(captured) == ControlKind::MemoryDot && c.pressed) {
            c.pressed = false;
            output_.repaint(captured);
        }
        commandQueue_.push_back(captured);
        // Cleared before the queue is drained, so a move that arrives while the command runs is
        // not taken for a drag.
        state_.capturedControl = -1;
    } else if (captured >= 0) {
        // A pan changes no setting and gets no snapshot, but the preview is rendered after it as
        // after a bar drag.
        takeSnapshotOf(controlKind(captured) == ControlKind::ValueBar ? SnapshotKind::InMemory : SnapshotKind::None);
        if (output_.view() != nullptr)
            output_.view()->stopTimer();
        renderPreview();
        state_.capturedControl = -1;
    }
    drainCommandQueue();
}

void DialogController::drainCommandQueue()
{
    while (!commandQueue_.empty() && state_.dialogResult == DialogResult::Open) {
        const int id = commandQueue_.front();
        // Taken off before it runs, so a nested drain cannot run the same command twice. Once a
        // command closes the dialog, the loop ends and the remaining entries are dropped.
        commandQueue_.pop_front();
        runCommand(id);
    }
    commandQueue_.clear();
}

void DialogController::buttonClicked(int id)
{
    // The range test must come before control(id), which indexes without checking.
    if (state_.dialogResult != DialogResult::Open || id < 0 || id >= kControlCount || !control(id).enabled)
        return;
    runCommand(id);
}

void DialogController::keyPressed(DialogKey key)
{
    if (state_.dialogResult != DialogResult::Open)
        return;
    runCommand(key == DialogKey::Enter ? kIdOk : kIdCancel);
}

void DialogController::closeRequested()
{
    if (state_.dialogResult != DialogResult::Open)
        return;
    // Goes through the Cancel command, so a running batch keeps the dialog open here too.
    runCommand(kIdCancel);
}

std::int32_t DialogController::controlValue(int id) const
{
    return controlState(id).value;
}
std::int32_t DialogController::controlMinimum(int id) const
{
    return controlState(id).minimum;
}
std::int32_t DialogController::controlMaximum(int id) const
{
    return controlState(id).maximum;
}
bool DialogController::controlEnabled(int id) const
{
    return controlState(id).enabled;
}
bool DialogController::controlPressed(int id) const
{
    return controlState(id).pressed;
}
std::string_view DialogController::settingsName() const
{
    // A status note takes the place of the name until the next command clears it.
    if (!output_.statusNote().empty())
        return output_.statusNote();
    const char* name = settings().settingsName;
    // The length is bounded because a name may fill the whole array with no terminator. The result
    // points into Settings and owns nothing.
    return std::string_view(name, strnlen(name, kSettingsNameCapacity));
}
DialogResult DialogController::dialogResult() const
{
    return state_.dialogResult;
}

MemoryDotLook DialogController::memoryDotLook(int id) const
{
    return dots_.look(id);
}
DrawingSurface DialogController::previewSurface() const
{
    return preview_.surface();
}
PixelRect DialogController::previewOutlineRect() const
{
    return previewOutline();
}
PixelRect DialogController::previewPictureDestination() const
{
    return preview_.pictureDestination();
}
bool DialogController::presetThumbnail(std::string_view path, std::uint8_t* rgba)
{
    return files_.panelThumbnail(path, rgba);
}
void DialogController::companionClosed(CompanionWindow window, int)
{
    companions_.closed(window);
}
void DialogController::openWebsite()
{
    host_.openWebsite();
}

void DialogController::renderPreview()
{
    // A value typed a moment ago reaches Settings before the render.
    readControlsIntoSettings();
    preview_.render();
}

void DialogController::updateZoomButtons()
{
    const bool canZoomIn = preview_.canZoomIn();
    const bool canZoomOut = preview_.canZoomOut();
    // These flags are what buttonClicked tests, so they are set even without a view.
    control(kIdZoomIn).enabled = canZoomIn;
    control(kIdZoomOut).enabled = canZoomOut;
    DialogView* view = output_.view();
    if (view == nullptr)
        return;
    view->setControlEnabled(kIdZoomIn, canZoomIn);
    view->setControlEnabled(kIdZoomOut, canZoomOut);
    // The scale divides: 1 shows 100%, 2 shows 50% and 3 shows 33%. The lower bound of 1 prevents
    // a division by zero.
    view->setButtonText(kIdZoom100, std::to_string(100 / std::max<std::int32_t>(preview_.scale(), 1)) + "%");
}
