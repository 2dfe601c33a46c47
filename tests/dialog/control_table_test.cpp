// The control table against the dialog's layout, and the painting geometry the view uses.
#include <gtest/gtest.h>

#include <set>

#include "dialog/control_fields.h"
#include "dialog/control_table.h"
#include "dialog/preview_geometry.h"

namespace {

// Pins the control table to fixed numbers and checks the geometry helpers that turn its rectangles
// into painting positions, preview areas and scales. The table tests compare kinds, partners,
// rectangles, texts and list items; the geometry tests take some of those same rectangles as
// input, so moving a control can fail tests in both groups. Rectangles are written as top, left,
// bottom, right throughout, while sizes are passed as width and then height. Divisions drop the
// fraction unless a comment says otherwise.
TEST(ControlTable, EveryControlHasItsKindAndNoOtherIdentifierHasOne)
{
    const std::vector<std::pair<ControlKind, std::vector<int>>> kinds = {
        {ControlKind::ValueBar, {10, 13, 41, 45, 31, 12, 46, 6, 11}},
        {ControlKind::NumberField, {7, 29, 40, 50, 8, 28, 48, 21, 27}},
        {ControlKind::Label, {38, 14, 20, 39, 49, 30, 19, 47, 17, 15, 53, 44, 25}},
        {ControlKind::StatusLine, {35}},
        {ControlKind::DropDownList, {4, 51, 43, 26}},
        {ControlKind::IconButton, {22, 23, 24, 32, 33, 36, 42, 52, 54, 55, 56, 74, 75, 76}},
        {ControlKind::PushButton, {2, 3, 34}},
        {ControlKind::Logo, {16}},
        {ControlKind::ThumbnailWell, {119}},
        {ControlKind::PreviewArea, {18}},
    };
    // Collects the identifiers checked so far; the last two checks need it complete, with the
    // memory dots included.
    std::set<int> listed;
    for (const auto& [kind, ids] : kinds)
        for (const int id : ids) {
            EXPECT_EQ(controlKind(id), kind) << "control " << id;
            EXPECT_EQ(describeControl(id).id, id);
            listed.insert(id);
        }
    for (int id = kIdFirstDot; id <= kIdLastDot; ++id) {
        EXPECT_EQ(controlKind(id), ControlKind::MemoryDot);
        listed.insert(id);
    }
    // Tries the identifiers in between that belong to no control, starting at -1 so that a
    // negative one is covered as well.
    for (int id = -1; id <= kControlCount; ++id) {
        if (!listed.count(id)) {
            EXPECT_EQ(controlKind(id), ControlKind::None) << "identifier " << id;
        }
    }
    // All listed identifiers were found above, so equal counts mean that the table has no further
    // rows and none twice.
    EXPECT_EQ(controlTable().size(), listed.size());
}

TEST(ControlTable, BarsNameTheirFieldsTracksRangesAndSettings)
{
    // The setting is given as a pointer to a member of Settings, so the test compares which field
    // a bar controls and not the value in it.
    struct Row {
        int bar, field;
        TrackImage track;
        std::int32_t Settings::*member;
        PixelRect rect;  // top, left, bottom, right
    };
    const Row rows[] = {
        {10, 7, TrackImage::Form, &Settings::overlap, {72, 145, 84, 280}},
        {13, 29, TrackImage::Form, &Settings::softness, {101, 145, 113, 280}},
        {41, 40, TrackImage::Form, &Settings::warping, {130, 145, 142, 280}},
        {45, 50, TrackImage::Form, &Settings::complexity, {160, 145, 172, 280}},
        {31, 8, TrackImage::Form, &Settings::zoom, {190, 145, 202, 280}},
        {12, 28, TrackImage::Colour, &Settings::color, {237, 145, 249, 280}},
        {46, 48, TrackImage::Colour, &Settings::hue, {264, 145, 276, 280}},
        {6, 21, TrackImage::Colour, &Settings::stripes, {291, 145, 303, 280}},
        {11, 27, TrackImage::Colour, &Settings::doublure, {320, 145, 332, 280}},
    };
    for (const Row& r : rows) {
        const ControlDescriptor& d = describeControl(r.bar);
        // The link has to hold both ways, from bar to number field and back, so changing one
        // partner means changing the other.
        EXPECT_EQ(d.partner, r.field);
        EXPECT_EQ(describeControl(r.field).partner, r.bar);
        EXPECT_EQ(d.trackImage, r.track);
        EXPECT_EQ(controlField(r.bar), r.member) << "bar " << r.bar;
        EXPECT_EQ(d.minimum, 0);
        EXPECT_EQ(d.maximum, 100);
        // All nine bars are 135 pixels wide and 12 high; the thumb positions tested further down
        // depend on such a rectangle.
        EXPECT_EQ(d.rect, r.rect) << "bar " << r.bar;
    }
}

TEST(ControlTable, ButtonsLabelsAndPaintedControlsSitAtTheirRectangles)
{
    struct Row {
        int id;
        PixelRect rect;
        std::string_view text;
    };
    // An empty text is expected for controls that show no caption of their own.
    const Row rows[] = {
        {3, {570, 803, 601, 875}, "&OK"},
        {2, {570, 463, 601, 535}, "&Cancel"},
        {34, {469, 650, 488, 689}, "%"},
        {36, {423, 284, 439, 301}, "N"},
        {76, {469, 463, 493, 487}, "info"},
        {49, {160, 86, 176, 134}, "Complexity"},
        {53, {354, 86, 370, 134}, "Stripe kind"},
        {26, {422, 145, 440, 279}, ""},
        {18, {13, 330, 460, 876}, ""},
        {35, {518, 465, 537, 876}, ""},
        {119, {471, 330, 567, 426}, ""},
        {121, {460, 312, 472, 324}, ""},
        {145, {483, 428, 495, 440}, ""},
        {16, {572, 9, 604, 41}, ""},
    };
    for (const Row& r : rows) {
        const ControlDescriptor& d = describeControl(r.id);
        EXPECT_EQ(controlRect(r.id), r.rect) << "control " << r.id;
        // Labels keep their words in a different member from buttons, so the kind decides which
        // one is compared.
        EXPECT_EQ(d.kind == ControlKind::Label ? d.labelText : d.caption, r.text) << "control " << r.id;
    }
    EXPECT_TRUE(describeControl(kIdOk).isDefault);
    EXPECT_FALSE(describeControl(kIdCancel).isDefault);
    EXPECT_EQ(describeControl(kIdRandomize).icon, IconId::Randomize);
    EXPECT_EQ(describeControl(kIdLogo).icon, IconId::Logo);
    // A set counts an icon once even if several controls share it, so the final count shows that
    // no icon is left without a control.
    std::set<IconId> icons;
    for (const ControlDescriptor& d : controlTable())
        if (d.icon != IconId::None)
            icons.insert(d.icon);
    EXPECT_EQ(icons.size(), static_cast<std::size_t>(kIconCount));
}

TEST(ControlTable, ListsHoldTheirItemsInOrder)
{
    EXPECT_EQ(listItems(kIdShapeList).size(), 7u);
    EXPECT_EQ(listItems(kIdShapeList)[4], "TVs");
    EXPECT_EQ(listItems(kIdStripeKindList)[3], "d");
    EXPECT_EQ(listItems(kIdMergeList)[0], "1");
    // The size is asserted first, because the entries up to index 61 are read directly afterwards.
    ASSERT_EQ(listItems(kIdGlueList).size(), 62u);
    EXPECT_EQ(listItems(kIdGlueList)[0], "normal");
    EXPECT_EQ(listItems(kIdGlueList)[25], "hard diff");
    EXPECT_EQ(listItems(kIdGlueList)[61], "screendim");
    // A control that is not a list gives an empty list.
    EXPECT_TRUE(listItems(kIdOverlapBar).empty());
}

TEST(PaintingGeometry, ThumbRunsFromOnePixelInToTheTrackEnd)
{
    // The thumb travels 120 pixels, starting 1 pixel inside the bar: the value 50 of 0 to 100
    // lands at 1 + 50 * 120 / 100 = 61.
    const PixelRect bar = controlRect(kIdOverlapBar);
    EXPECT_EQ(thumbLeft(bar, 0, 0, 100), bar.left + 1);
    EXPECT_EQ(thumbLeft(bar, 100, 0, 100), bar.left + 121);
    EXPECT_EQ(thumbLeft(bar, 50, 0, 100), bar.left + 61);
    EXPECT_EQ(thumbLeft(bar, 3, 3, 3), bar.left + 1);  // an empty range divides by 1
    EXPECT_EQ(thumbTop(bar), bar.top + 1);
}

TEST(PaintingGeometry, TextPlacementOfLabelsAndTheStatusLine)
{
    // The text top is the control's top minus 2, plus half of what the height exceeds 16. The
    // status line is 19 high, so (19 - 16) / 2 adds 1.
    EXPECT_EQ(labelTextTop(controlRect(38)), 41 - 2 + 0);   // height 16
    EXPECT_EQ(labelTextTop(controlRect(14)), 72 - 2 + 0);   // height 15: (15 - 16) / 2 truncates to 0
    EXPECT_EQ(labelTextTop(controlRect(35)), 518 - 2 + 1);  // height 19
    // The span starts 1 pixel inside the status line's left edge of 465 and runs to its right
    // edge.
    const TextSpan span = statusTextSpan(controlRect(kIdStatusLine));
    EXPECT_EQ(span.left, 466);
    EXPECT_EQ(span.right, 876);
}

TEST(PaintingGeometry, PreviewOutlineAndPictureDestination)
{
    // The preview control spans 13, 330, 460, 876. The outline lies 1 pixel inside it and the
    // picture area 2 pixels, which leaves 443 rows and 542 columns.
    EXPECT_EQ(previewInset(), (PixelRect{15, 332, 458, 874}));
    EXPECT_EQ(previewOutline(), (PixelRect{14, 331, 459, 875}));
    // A smaller picture is centred in that area: (443 - 200) / 2 = 121 gives the top 15 + 121 =
    // 136, and (542 - 300) / 2 = 121 gives the left 332 + 121 = 453.
    EXPECT_EQ(previewPictureRect(300, 200), (PixelRect{136, 453, 336, 753}));
    EXPECT_EQ(previewPictureRect(542, 443), (PixelRect{15, 332, 458, 874}));
    EXPECT_EQ(previewPictureRect(275, 111), (PixelRect{181, 465, 292, 740}));  // odd sizes round down
}

TEST(PaintingGeometry, CentringRule)
{
    struct Case {
        PixelRect parent;
        bool systemMenu;
        std::int32_t button;
        ScreenPoint expected;
    };
    // The dialog is 900 x 650 on a screen of 1920 x 1080. It goes to half of the spare width and a
    // third of the spare height, moved left by the button size, or by a fixed 16 without a system
    // menu. A smaller parent gives its own top left corner. In the last case 1500 + 900 passes
    // 1920, and both coordinates move to the screen's limit: y becomes 430, not 143.
    const Case cases[] = {
        {{0, 0, 1080, 1920}, true, 0, {(1920 - 900) / 2, (1080 - 650) / 3}},
        {{0, 0, 1080, 1920}, true, 24, {(1920 - 900) / 2 - 24, (1080 - 650) / 3}},
        {{0, 0, 1080, 1920}, false, 24, {(1920 - 900) / 2 - 16, (1080 - 650) / 3}},
        {{100, 200, 600, 900}, true, 0, {200, 100}},                 // a parent smaller than the dialog
        {{0, 1500, 1080, 2400}, true, 0, {1920 - 900, 1080 - 650}},  // it would stick out on the right
    };
    for (const Case& c : cases) {
        const ScreenPoint p = centredDialogPosition(c.parent, 900, 650, c.button, c.systemMenu, 1920, 1080);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

TEST(PreviewGeometry, FitScales)
{
    struct Case {
        std::int32_t w, h, fit;
    };
    // The expected scale is the larger of width / 546 and height / 447, each rounded up, and at
    // least 1. These limits are 4 pixels more than the area's 542 x 443, so 546 x 447 still counts
    // as fitting while 547 needs 2. For 6000 x 4000 the width decides with 11.
    const Case cases[] = {{300, 200, 1},  {546, 447, 1},   {547, 447, 2},    {1000, 800, 2},
                          {1100, 447, 3}, {2000, 1000, 4}, {6000, 4000, 11}, {0, 100, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(computeFitScale(PixelRect{0, 0, c.h, c.w}, true), c.fit) << c.w << " x " << c.h;
        // With the flag off the scale stays 1 for any of these sizes.
        EXPECT_EQ(computeFitScale(PixelRect{0, 0, c.h, c.w}, false), 1);
    }
    // A small picture gets an area of its own size at the top left corner of the preview; a large
    // one is cut to 443 x 542.
    EXPECT_EQ(previewAreaFor(PixelRect{0, 0, 200, 300}), (PixelRect{15, 332, 215, 632}));
    EXPECT_EQ(previewAreaFor(PixelRect{0, 0, 1000, 2000}), (PixelRect{15, 332, 458, 874}));
}

TEST(PreviewGeometry, RectanglesStayAnchoredAtTheScaledFilterCorner)
{
    const PixelRect area = previewAreaFor(PixelRect{0, 0, 1000, 2000});
    EXPECT_EQ(previewRectFor(PixelRect{0, 0, 1000, 2000}, 4, area), (PixelRect{0, 0, 250, 500}));
    // At scale 1 the picture is larger than the area, so the rectangle stops at the area's 443 x
    // 542.
    EXPECT_EQ(previewRectFor(PixelRect{0, 0, 1000, 2000}, 1, area), (PixelRect{0, 0, 443, 542}));
    // The corner is scaled too: 10 / 3 = 3 and 30 / 3 = 10. The height is 1000 / 3 = 333, ending
    // at 336, while the width of 666 is cut to 542 and ends at 552.
    EXPECT_EQ(previewRectFor(PixelRect{10, 30, 1010, 2030}, 3, area), (PixelRect{3, 10, 336, 552}));
}

TEST(PreviewGeometry, RecentringKeepsTheCentreWithinTheClamps)
{
    // A 2000-pixel axis, area 542: from 4 to 3, the centre at 1000 moves the origin to 187; from 3 to 1
    // to 728, whose view (728 to 1270) is centred on 999; at the far end the origin stops at 1458.
    EXPECT_EQ(recentreOrigin(ViewAxis{0, 500, 542, 0, 2000}, 4, 3), 187);
    // The origin counts unscaled pixels and is scaled down first: 187 / 3 = 62, plus half the
    // area, 271, is 333, which times 3 puts the centre at 999. Taking off 271 at scale 1 leaves
    // 728.
    EXPECT_EQ(recentreOrigin(ViewAxis{187, 542, 542, 0, 2000}, 3, 1), 728);
    // Keeping the centre would ask for 1671, but the last origin that still fills the area is 2000
    // - 542 = 1458.
    EXPECT_EQ(recentreOrigin(ViewAxis{1400, 542, 542, 0, 2000}, 2, 1), 1458);
    // An axis the area holds whole at the new scale cannot move.
    EXPECT_EQ(recentreOrigin(ViewAxis{0, 250, 443, 0, 1000}, 4, 3), 0);
    EXPECT_EQ(clampOrigin(ViewAxis{-20, 0, 542, 0, 2000}, 1), 0);
    // The limit is worked out in scaled pixels and then turned back: 2000 / 2 - 542 = 458, times 2
    // is 916.
    EXPECT_EQ(clampOrigin(ViewAxis{5000, 0, 542, 0, 2000}, 2), 2 * (1000 - 542));
    // At scale 2 the axis shrinks to 500, which fits into 542, so the only origin left is the
    // start.
    EXPECT_EQ(clampOrigin(ViewAxis{5000, 0, 542, 0, 1000}, 2), 0);
}

}  // namespace
