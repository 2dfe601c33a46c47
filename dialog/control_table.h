// The dialog's controls as one table of data (identifiers, kinds, partners, tracks, captions, icons, ranges,
// rectangles, the lists' contents) and the geometry of painting them. Light on purpose: the view and the
// art program read it without the rest of the library (the Settings fields the controls edit are in
// control_fields.h, on the controller's side).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "image/pixel_rect.h"

inline constexpr std::int32_t kDialogWidth = 889;  // client area, device pixels
inline constexpr std::int32_t kDialogHeight = 616;
inline constexpr std::int32_t kDropDownOpenHeight = 616;  // height of an opened list
inline constexpr int kControlCount = 200;                 // identifiers 0..199
inline constexpr char kDialogTitle[] = "Prismatoria";

enum class ControlKind : std::uint8_t {
    None,
    ValueBar,
    NumberField,
    Label,
    StatusLine,
    DropDownList,
    IconButton,
    PushButton,
    Logo,
    MemoryDot,
    ThumbnailWell,
    PreviewArea,
};

enum class TrackImage : std::uint8_t {
    None,
    Form,
    Colour
};

// The pictures of the icon buttons and the logo; the view maps each to its image.
enum class IconId : std::uint8_t {
    None,
    Next,        // "N": a small s-shaped mark
    Caret,       // "^"
    ZoomIn,      // "+"
    ZoomOut,     // "-"
    Info,        // a blue letter i
    Randomseed,  // a green wave
    Reset,       // a dark blue ring
    Psd,         // two document sheets
    Randomize,   // one die
    Dice3,       // two dice
    Dice3Small,  // three small dice
    Load,        // a disc with an arrow leaving it
    Save,        // an arrow entering a disc
    Undo,        // a curved arrow
    Logo,        // the maker's logo, 32 x 32
};
inline constexpr int kIconCount = 15;  // the 14 button icons and the logo

// Control identifiers the controller refers to by name.
enum ControlId : int {
    kIdCancel = 2,
    kIdOk = 3,
    kIdShapeList = 4,
    kIdStripesBar = 6,
    kIdOverlapField = 7,
    kIdOverlapBar = 10,
    kIdDoublureBar = 11,
    kIdColorBar = 12,
    kIdSoftnessBar = 13,
    kIdLogo = 16,
    kIdPreview = 18,
    kIdSave = 22,
    kIdRandomize = 23,
    kIdLoad = 24,
    kIdGlueList = 26,
    kIdZoomBar = 31,
    kIdZoomIn = 32,
    kIdZoomOut = 33,
    kIdZoom100 = 34,
    kIdStatusLine = 35,
    kIdNextGlue = 36,
    kIdWarpingBar = 41,
    kIdGallery = 42,
    kIdMergeList = 43,
    kIdComplexityBar = 45,
    kIdHueBar = 46,
    kIdStripeKindList = 51,
    kIdUndo = 52,
    kIdRandomseed = 54,
    kIdDice3 = 55,
    kIdDice3Small = 56,
    kIdReset = 74,
    kIdPsd = 75,
    kIdInfo = 76,
    kIdThumbnailWell = 119,
    kIdFirstDot = 121,
    kIdLastDot = 145,
};

// The memory dots' controls, one per slot of the memory-dot map (kMemoryDotCount of settings.h, which
// control_fields.cpp checks against this).
inline constexpr int kDotControlCount = kIdLastDot - kIdFirstDot + 1;

struct ControlDescriptor {
    int id = -1;
    ControlKind kind = ControlKind::None;
    int partner = -1;                          // bar <-> number field
    TrackImage trackImage = TrackImage::None;  // for a ValueBar
    std::string_view labelText;                // a Label's caption
    std::string_view caption;                  // a button's template caption (icon buttons do not show it)
    IconId icon = IconId::None;                // for an IconButton and the Logo
    std::int32_t minimum = 0;                  // range of a ValueBar and its NumberField
    std::int32_t maximum = 0;
    PixelRect rect;          // client rectangle, right and bottom exclusive
    bool isDefault = false;  // the button Enter activates
};

// Every control in the order of the dialog's template, which is also the Tab order of the native ones.
std::span<const ControlDescriptor> controlTable();

// The descriptor of an identifier; one of no kind for identifiers without a control (or outside 0..199).
const ControlDescriptor& describeControl(int id);
ControlKind controlKind(int id);
PixelRect controlRect(int id);

// A drop-down list's items in order (Shape, Stripe kind, Merge, Glue); empty for any other identifier.
std::span<const std::string_view> listItems(int id);

// The bars and lists in the order the transfer between controls and Settings visits them.
std::span<const int> transferOrder();

// Painting geometry.

inline constexpr std::int32_t kThumbWidth = 12;
inline constexpr std::int32_t kThumbHeight = 10;

// Left edge of a bar's thumb: l + 1 + (v - lo) * (w - 15) / max(1, hi - lo), truncating.
constexpr std::int32_t thumbLeft(PixelRect rect, std::int32_t value, std::int32_t lo, std::int32_t hi)
{
    const std::int32_t d = hi - lo > 1 ? hi - lo : 1;
    return rect.left + 1 + (value - lo) * (rect.width() - 15) / d;
}
constexpr std::int32_t thumbTop(PixelRect rect)
{
    return rect.top + 1;
}

// Top of a Label's (and the StatusLine's) text; the text ends at rect.right for a Label.
constexpr std::int32_t labelTextTop(PixelRect rect)
{
    return rect.top - 2 + (rect.height() - 16) / 2;
}

// The StatusLine's text is centred between these two x positions and clipped to its rectangle.
struct TextSpan {
    std::int32_t left;
    std::int32_t right;
};
constexpr TextSpan statusTextSpan(PixelRect rect)
{
    return TextSpan{rect.left + 1, rect.right};
}

// The PreviewArea shrunk by 2 pixels on each side: 332, 15 to 874, 458.
PixelRect previewInset();

// The preview's outline: the 1-pixel ring along the border of this rectangle, whose inside is the inset,
// i.e. from (inset.left - 1, inset.top - 1) to (inset.right, inset.bottom) inclusive.
PixelRect previewOutline();

// Where a w x h picture lands: centred on the full PreviewArea (integer division).
PixelRect previewPictureRect(std::int32_t w, std::int32_t h);

// Where the dialog opens. parent is the host window's client rectangle in screen coordinates (the desktop
// when there is none), outerWidth x outerHeight the dialog's size with its borders, captionButtonWidth the
// window system's title-bar button width (0 when unknown).
struct ScreenPoint {
    std::int32_t x;
    std::int32_t y;
};
constexpr ScreenPoint centredDialogPosition(PixelRect parent, std::int32_t outerWidth, std::int32_t outerHeight,
                                            std::int32_t captionButtonWidth, bool hasSystemMenu,
                                            std::int32_t screenWidth, std::int32_t screenHeight)
{
    const std::int32_t c = hasSystemMenu ? captionButtonWidth : captionButtonWidth - captionButtonWidth / 3;
    const std::int32_t spareX = parent.width() - outerWidth > 0 ? parent.width() - outerWidth : 0;
    const std::int32_t spareY = parent.height() - outerHeight > 0 ? parent.height() - outerHeight : 0;
    ScreenPoint p{parent.left + spareX / 2 - c, parent.top + spareY / 3};
    if (p.x < 0 || p.y < 0 || p.x + outerWidth > screenWidth || p.y + outerHeight > screenHeight) {
        p.x = screenWidth - outerWidth > 0 ? screenWidth - outerWidth : 0;
        p.y = screenHeight - outerHeight > 0 ? screenHeight - outerHeight : 0;
    }
    return p;
}

// Tooltips: the text of string-table entry 700 + id explains control id (its role in the dialog), at most
// kTooltipTextCapacity characters; empty for identifiers outside 1..200 and for entries without a text.
inline constexpr int kTooltipStringBase = 700;
inline constexpr std::size_t kTooltipTextCapacity = 259;
std::string_view tooltipText(int stringId);
