// The control table of the main dialog and the list contents, looked up by identifier.
#include "dialog/control_table.h"

#include <array>

#include "resources/glue_modes.h"
#include "settings/parameter_table.h"

namespace {

// Callers give the corners as left, top, right, bottom, while PixelRect is filled as top, left,
// bottom, right; the swap happens only here. For example, ltrb(86, 41, 134, 57) gives top 41, left
// 86, bottom 57, right 134.
constexpr PixelRect ltrb(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
{
    return PixelRect{t, l, b, r};
}

using K = ControlKind;
using T = TrackImage;
using I = IconId;

constexpr const ParameterRow& P(std::string_view field)
{
    return parameterRow(field);
}

// The captions and ranges of a parameter's controls are those of its row in the parameter table.
constexpr ControlDescriptor label(int id, const ParameterRow& p, PixelRect r)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = K::Label;
    d.labelText = p.dialogLabel;
    d.rect = r;
    return d;
}

constexpr ControlDescriptor bar(int id, int field, const ParameterRow& p, T track, PixelRect r)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = K::ValueBar;
    d.partner = field;
    d.trackImage = track;
    d.minimum = p.lo;
    d.maximum = p.hi;
    d.rect = r;
    return d;
}

constexpr ControlDescriptor number(int id, int barId, const ParameterRow& p, PixelRect r)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = K::NumberField;
    d.partner = barId;
    d.minimum = p.lo;
    d.maximum = p.hi;
    d.rect = r;
    return d;
}

constexpr ControlDescriptor list(int id, const ParameterRow& p, PixelRect r)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = K::DropDownList;
    d.minimum = p.lo;
    d.maximum = p.hi;
    d.rect = r;
    return d;
}

constexpr ControlDescriptor iconButton(int id, std::string_view caption, I icon, PixelRect r)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = K::IconButton;
    d.caption = caption;
    d.icon = icon;
    d.rect = r;
    return d;
}

// Only the OK row passes true for isDefault, which makes it the button that Enter activates.
constexpr ControlDescriptor pushButton(int id, std::string_view caption, PixelRect r, bool isDefault = false)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = K::PushButton;
    d.caption = caption;
    d.rect = r;
    d.isDefault = isDefault;
    return d;
}

// Covers the kinds without a caption, a range or a Settings field. Of the rows built here, only
// the logo passes an icon.
constexpr ControlDescriptor painted(int id, K kind, PixelRect r, I icon = I::None)
{
    ControlDescriptor d;
    d.id = id;
    d.kind = kind;
    d.rect = r;
    d.icon = icon;
    return d;
}

// The memory dots' 12 x 12 squares, dot 1 (identifier 121) to dot 25, by their top-left corners.
constexpr std::array<std::array<std::int32_t, 2>, kDotControlCount> kDotCorners{{
    {312, 460}, {316, 472}, {316, 484}, {312, 497}, {308, 510}, {304, 523}, {304, 536}, {308, 548}, {315, 559},
    {323, 569}, {334, 577}, {346, 586}, {359, 592}, {374, 596}, {389, 596}, {403, 592}, {416, 586}, {428, 577},
    {437, 565}, {443, 552}, {447, 537}, {447, 522}, {443, 508}, {437, 495}, {428, 483},
}};

// Must equal the number of rows written out in makeTable(). With one row too many, the first dot
// would overwrite the last row; with one too few, an entry with identifier -1 would remain and the
// constant evaluation of makeLookup() would fail to compile.
constexpr int kMainRows = 56;  // the rows above the memory dots

constexpr std::array<ControlDescriptor, kMainRows + kDotControlCount> makeTable()
{
    std::array<ControlDescriptor, kMainRows + kDotControlCount> t{{
        label(38, P("shape"), ltrb(86, 41, 134, 57)),
        list(4, P("shape"), ltrb(145, 36, 279, 52)),
        label(14, P("overlap"), ltrb(86, 72, 134, 87)),
        bar(10, 7, P("overlap"), T::Form, ltrb(145, 72, 280, 84)),
        number(7, 10, P("overlap"), ltrb(286, 71, 310, 82)),
        label(20, P("softness"), ltrb(86, 101, 134, 116)),
        bar(13, 29, P("softness"), T::Form, ltrb(145, 101, 280, 113)),
        number(29, 13, P("softness"), ltrb(286, 100, 310, 111)),
        label(39, P("warping"), ltrb(86, 130, 134, 146)),
        bar(41, 40, P("warping"), T::Form, ltrb(145, 130, 280, 142)),
        number(40, 41, P("warping"), ltrb(286, 129, 310, 140)),
        label(49, P("complexity"), ltrb(86, 160, 134, 176)),
        bar(45, 50, P("complexity"), T::Form, ltrb(145, 160, 280, 172)),
        number(50, 45, P("complexity"), ltrb(286, 159, 310, 170)),
        label(30, P("zoom"), ltrb(86, 190, 134, 206)),
        bar(31, 8, P("zoom"), T::Form, ltrb(145, 190, 280, 202)),
        number(8, 31, P("zoom"), ltrb(286, 189, 310, 200)),
        label(19, P("color"), ltrb(86, 237, 134, 253)),
        bar(12, 28, P("color"), T::Colour, ltrb(145, 237, 280, 249)),
        number(28, 12, P("color"), ltrb(286, 235, 310, 246)),
        label(47, P("hue"), ltrb(86, 264, 134, 280)),
        bar(46, 48, P("hue"), T::Colour, ltrb(145, 264, 280, 276)),
        number(48, 46, P("hue"), ltrb(286, 262, 310, 273)),
        label(17, P("stripes"), ltrb(86, 291, 134, 306)),
        bar(6, 21, P("stripes"), T::Colour, ltrb(145, 291, 280, 303)),
        number(21, 6, P("stripes"), ltrb(286, 289, 310, 300)),
        label(15, P("doublure"), ltrb(86, 320, 134, 336)),
        bar(11, 27, P("doublure"), T::Colour, ltrb(145, 320, 280, 332)),
        number(27, 11, P("doublure"), ltrb(286, 318, 310, 329)),
        label(53, P("stripeKind"), ltrb(86, 354, 134, 370)),
        list(51, P("stripeKind"), ltrb(145, 350, 279, 366)),
        label(44, P("merge"), ltrb(86, 390, 134, 406)),
        list(43, P("merge"), ltrb(145, 386, 279, 402)),
        label(25, P("glue"), ltrb(86, 426, 134, 442)),
        list(26, P("glue"), ltrb(145, 422, 279, 440)),
        iconButton(36, "N", I::Next, ltrb(284, 423, 301, 439)),
        iconButton(24, "&Load", I::Load, ltrb(48, 469, 120, 500)),
        iconButton(22, "&Save", I::Save, ltrb(128, 469, 200, 500)),
        iconButton(54, "&Randomseed", I::Randomseed, ltrb(207, 469, 279, 500)),
        iconButton(23, "&Randomize", I::Randomize, ltrb(48, 519, 120, 550)),
        iconButton(55, "&Dice3", I::Dice3, ltrb(128, 519, 200, 550)),
        iconButton(56, "&Dice3_", I::Dice3Small, ltrb(207, 519, 279, 550)),
        iconButton(52, "&Undo", I::Undo, ltrb(48, 570, 120, 601)),
        iconButton(74, "Reset", I::Reset, ltrb(128, 570, 200, 601)),
        iconButton(75, "PSD", I::Psd, ltrb(207, 570, 279, 601)),
        painted(16, K::Logo, ltrb(9, 572, 41, 604), I::Logo),
        painted(18, K::PreviewArea, ltrb(330, 13, 876, 460)),
        painted(119, K::ThumbnailWell, ltrb(330, 471, 426, 567)),
        iconButton(76, "info", I::Info, ltrb(463, 469, 487, 493)),
        iconButton(33, "-", I::ZoomOut, ltrb(628, 471, 644, 487)),
        pushButton(34, "%", ltrb(650, 469, 689, 488)),
        iconButton(32, "+", I::ZoomIn, ltrb(693, 471, 708, 487)),
        iconButton(42, "^", I::Caret, ltrb(860, 469, 876, 485)),
        painted(35, K::StatusLine, ltrb(465, 518, 876, 537)),
        pushButton(2, "&Cancel", ltrb(463, 570, 535, 601)),
        pushButton(3, "&OK", ltrb(803, 570, 875, 601), true),
    }};
    for (int i = 0; i < kDotControlCount; ++i) {
        const std::int32_t l = kDotCorners[i][0], top = kDotCorners[i][1];
        t[kMainRows + i] = painted(kIdFirstDot + i, K::MemoryDot, ltrb(l, top, l + 12, top + 12));
    }
    return t;
}

constexpr std::array<ControlDescriptor, kMainRows + kDotControlCount> kTable = makeTable();

// Turns the ordered table into an array indexed by identifier, so a lookup needs no search. Gaps
// keep the default descriptor with kind None. If two rows shared an identifier, the later one
// would win silently; an identifier outside the array stops the build, because this runs at
// compile time.
constexpr std::array<ControlDescriptor, kControlCount> makeLookup()
{
    std::array<ControlDescriptor, kControlCount> byId{};
    for (const ControlDescriptor& d : kTable)
        byId[d.id] = d;
    return byId;
}
constexpr std::array<ControlDescriptor, kControlCount> kById = makeLookup();

// A bar passes when its partner is a number field that points back: bar 10 names field 7, and
// field 7 names bar 10. The check reads kById, so it has to follow that definition.
constexpr bool partnersMatch()
{
    for (const ControlDescriptor& d : kTable) {
        if (d.kind == K::ValueBar && (kById[d.partner].kind != K::NumberField || kById[d.partner].partner != d.id))
            return false;
        if (d.kind == K::NumberField && kById[d.partner].kind != K::ValueBar)
            return false;
    }
    return true;
}
static_assert(partnersMatch(), "every bar and its number field name each other");

// A list shows its enumeration's names in order.
template <std::size_t N>
constexpr std::array<std::string_view, N> namesOf(const std::array<EnumEntry, N>& entries)
{
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i)
        names[i] = entries[i].name;
    return names;
}
constexpr std::array<std::string_view, kShapeEntries.size()> kShapeItems = namesOf(kShapeEntries);
constexpr std::array<std::string_view, kStripeKindEntries.size()> kStripeKindItems = namesOf(kStripeKindEntries);
// The merge rules are numbers, listed as themselves.
constexpr std::array<std::string_view, 4> kMergeItems{"1", "2", "3", "4"};
static_assert(kMergeItems.size() == std::size_t(P("merge").hi - P("merge").lo + 1), "one item per merge rule");

// Takes the names from kGlueModes, so the list follows the order of that table. The range in the
// Glue row is a literal 1 to 62 and does not follow kGlueModeCount by itself.
constexpr std::array<std::string_view, kGlueModeCount> makeGlueItems()
{
    std::array<std::string_view, kGlueModeCount> items{};
    for (int i = 0; i < kGlueModeCount; ++i)
        items[i] = kGlueModes[i].dialogName;
    return items;
}
constexpr std::array<std::string_view, kGlueModeCount> kGlueItems = makeGlueItems();

// Glue list, Overlap, Stripes, Warping, Softness, Doublure, Color, Zoom, Complexity, Hue, Merge list,
// Stripe kind list, Shape list.
constexpr std::array<int, 13> kTransferOrder{
    kIdGlueList, kIdOverlapBar,    kIdStripesBar, kIdWarpingBar, kIdSoftnessBar,    kIdDoublureBar, kIdColorBar,
    kIdZoomBar,  kIdComplexityBar, kIdHueBar,     kIdMergeList,  kIdStripeKindList, kIdShapeList};

// Repeats the rectangle of the PreviewArea row (identifier 18). Move both together, or the inset,
// outline and picture position will no longer fit the control.
constexpr PixelRect kPreviewFull = ltrb(330, 13, 876, 460);

}  // namespace

std::span<const ControlDescriptor> controlTable()
{
    return kTable;
}

// The bounds test comes before the indexing, so any int may be passed. An identifier outside the
// range and an unused one within it both yield a descriptor with id -1 and kind None, and the
// returned reference stays valid for the whole run.
const ControlDescriptor& describeControl(int id)
{
    static constexpr ControlDescriptor kNone{};
    return id >= 0 && id < kControlCount ? kById[id] : kNone;
}

ControlKind controlKind(int id)
{
    return describeControl(id).kind;
}

PixelRect controlRect(int id)
{
    return describeControl(id).rect;
}

std::span<const std::string_view> listItems(int id)
{
    switch (id) {
    case kIdShapeList: return kShapeItems;
    case kIdStripeKindList: return kStripeKindItems;
    case kIdMergeList: return kMergeItems;
    case kIdGlueList: return kGlueItems;
    default: return {};
    }
}

std::span<const int> transferOrder()
{
    return kTransferOrder;
}

PixelRect previewInset()
{
    return PixelRect{kPreviewFull.top + 2, kPreviewFull.left + 2, kPreviewFull.bottom - 2, kPreviewFull.right - 2};
}

// Grows the inset by one pixel on each side, giving 331, 14 to 875, 459. As right and bottom are
// exclusive, the ring's last column is 874 and its last row 458, just outside the inset.
PixelRect previewOutline()
{
    const PixelRect i = previewInset();
    return PixelRect{i.top - 1, i.left - 1, i.bottom + 1, i.right + 1};
}

// Adding both edges before halving centres the picture with one division per axis. A 542 x 443
// picture gets column (330 + 876 - 542) / 2 = 332 and row (13 + 460 - 443) / 2 = 15, which fills
// the inset exactly. Nothing is clipped here: a width of 600 starts at column 303, left of the
// area.
PixelRect previewPictureRect(std::int32_t w, std::int32_t h)
{
    const std::int32_t col = (kPreviewFull.left + kPreviewFull.right - w) / 2;
    const std::int32_t row = (kPreviewFull.top + kPreviewFull.bottom - h) / 2;
    return PixelRect{row, col, row + h, col + w};
}
