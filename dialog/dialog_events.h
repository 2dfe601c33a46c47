// The controller as the view sees it: the entry points the view drives and the read-only state it paints.
// Every call is virtual, since the view lives in a library of its own that reaches the module's controller
// only through this class.
#pragma once
#include <cstdint>
#include <string_view>

#include "dialog/dialog_view.h"
#include "dialog/drawing_surface.h"
#include "dialog/memory_dots.h"
#include "image/pixel_rect.h"

// The side of the preset pictures the open dialog's thumbnail panel is given: the preset thumbnail's.
inline constexpr int kPanelThumbnailSide = 128;

enum class MouseButton : std::uint8_t {
    Left,
    Right
};

// Keys the controller acts on; Alt+O and Alt+C arrive as buttonClicked of OK and Cancel.
enum class DialogKey : std::uint8_t {
    Enter,
    Escape
};

class DialogEvents {
public:
    virtual ~DialogEvents() = default;

    // The view the controller talks to from now on; nullptr detaches it.
    virtual void attachView(DialogView* view) = 0;
    // The opening sequence; ends with a repaint of the whole dialog.
    virtual void open() = 0;

    // Client coordinates in pixels.
    virtual void mousePress(int x, int y, MouseButton button, bool ctrl) = 0;
    virtual void mouseMove(int x, int y) = 0;
    virtual void mouseRelease(int x, int y, MouseButton button) = 0;

    // The user changed a number field's text.
    virtual void fieldEdited(int id, std::string_view text) = 0;
    // The user chose the item at index (0-based) of a drop-down list.
    virtual void listChosen(int id, int index) = 0;
    // A native button was clicked (also OK and Cancel by Alt+O and Alt+C).
    virtual void buttonClicked(int id) = 0;
    // The one-shot delayed-render timer ran out.
    virtual void timerFired() = 0;
    virtual void keyPressed(DialogKey key) = 0;
    // The window's close box: the same as Cancel.
    virtual void closeRequested() = 0;

    // What the painter reads.
    virtual std::int32_t controlValue(int id) const = 0;
    virtual std::int32_t controlMinimum(int id) const = 0;
    virtual std::int32_t controlMaximum(int id) const = 0;
    virtual bool controlEnabled(int id) const = 0;
    virtual bool controlPressed(int id) const = 0;
    // The picture of memory dot id (121 to 145): empty, stored or current, each permanent or temporary.
    virtual MemoryDotLook memoryDotLook(int id) const = 0;
    // The status line's text: the settings' name, or after a file command that failed, a note saying so
    // until the next command.
    virtual std::string_view settingsName() const = 0;
    // The surface the host's display service draws into: the whole client area, transparent (alpha 0)
    // wherever nothing was drawn; the view paints it over the background.
    virtual DrawingSurface previewSurface() const = 0;
    // The ring drawn around the preview (see previewOutline) and where the picture stands (empty: none).
    virtual PixelRect previewOutlineRect() const = 0;
    virtual PixelRect previewPictureDestination() const = 0;
    // The thumbnail panel of the preset open dialogs, for the file selected in it: kPanelThumbnailSide
    // squared RGBA pixels (rows of 512 bytes) get the grey placeholder ramp and then, when the path contains ".sa9" in any case,
    // the picture the preset file stores. False, with nothing written, for a path over 260 bytes.
    virtual bool presetThumbnail(std::string_view path, std::uint8_t* rgba) = 0;

    // A companion window closed itself (its buttons, its close box, the Info box's check) with result.
    virtual void companionClosed(CompanionWindow window, int result) = 0;
    // OK of the PSD size dialog, which has closed: the size goes to the records, then the save dialog
    // and the export follow.
    virtual void psdSizeAccepted(const PsdSizeChoice& choice) = 0;
    // The About box's website button.
    virtual void openWebsite() = 0;

    virtual DialogResult dialogResult() const = 0;
};
