// The preview in the dialog: fit scale at opening, the zoom buttons, re-centring, panning, and hosts that
// lack reduced previews, the display, or have an error pending.
#include "dialog_fixture.h"

namespace dialogtest {
namespace {

// The point lies inside the frame, and also on a 300 x 200 picture centred there, so a press on it
// meets the picture and not the white around it.
constexpr int kPreviewX = 600;  // a point inside the preview
constexpr int kPreviewY = 230;

class PreviewTest : public DialogTest {
protected:
    // PixelRect takes top, left, bottom, right, so the height goes before the width. The size must
    // be in the host before open() works out the fit scale.
    void openOn(std::int32_t w, std::int32_t h)
    {
        host.filter = PixelRect{0, 0, h, w};
        open();
    }
};

TEST_F(PreviewTest, FitScaleAtOpening)
{
    struct Case {
        std::int32_t w, h, fit;
        std::string_view percent;
    };
    // The frame's interior is 542 x 443, and the fit is the smallest whole reduction at which both
    // sides go in. 1100 x 447 misses at 2 by its width alone, 550 against 542, so it takes 3; 2000
    // wide needs 4, as a third of it is still 666.
    const Case cases[] = {{300, 200, 1, "100%"}, {1000, 800, 2, "50%"}, {1100, 447, 3, "33%"}, {2000, 1000, 4, "25%"}};
    for (const Case& c : cases) {
        // The model outlives one opening, so a leftover origin is planted here to prove that
        // opening sets it back to 0.
        m.parameters.viewOriginX = 77;
        openOn(c.w, c.h);
        EXPECT_EQ(m.fitScale, c.fit) << c.w << " x " << c.h;
        EXPECT_EQ(m.effectiveFitScale, c.fit);
        EXPECT_EQ(m.parameters.previewScale, c.fit);
        EXPECT_EQ(m.parameters.viewOriginX, 0);
        EXPECT_EQ(view.buttonTexts[kIdZoom100], std::string(c.percent));
        EXPECT_FALSE(view.enabledState.at(kIdZoomOut));
        EXPECT_EQ(view.enabledState.at(kIdZoomIn), c.fit > 1);
        ASSERT_FALSE(host.renders.empty());
        const PreviewRequest& r = host.renders.back();
        EXPECT_EQ(r.previewRect, (PixelRect{0, 0, c.h / c.fit, c.w / c.fit}));
        EXPECT_EQ(r.scale, c.fit);
        EXPECT_EQ(r.planes, 3);
        EXPECT_EQ(m.previewBuffer, r.buffer);
        EXPECT_EQ(m.previewPlaneSize, r.width * r.height);
    }
}

TEST_F(PreviewTest, ASmallImageIsCentredWithWhiteAroundAndDoesNotPan)
{
    openOn(300, 200);
    // Each gap is halved with the fraction dropped: left is 332 + (542 - 300) / 2 = 453 and top is
    // 15 + (443 - 200) / 2 = 136. Right and bottom are exclusive, so the last picture pixel is
    // 752, 335.
    EXPECT_EQ(controller->previewPictureDestination(), (PixelRect{136, 453, 336, 753}));
    EXPECT_EQ(host.displays, 1);
    const std::array<std::uint8_t, 4> picture{200, 200, 200, 255}, white{255, 255, 255, 255}, black{0, 0, 0, 255},
        untouched{0, 0, 0, 0};
    EXPECT_EQ(surfacePixel(453, 136), picture);
    EXPECT_EQ(surfacePixel(752, 335), picture);
    EXPECT_EQ(surfacePixel(452, 136), white);
    EXPECT_EQ(surfacePixel(600, 336), white);
    EXPECT_EQ(surfacePixel(332, 15), white);
    // The frame is one pixel thick, with 331, 14 and 874, 458 as opposite corners; one pixel
    // further out nothing is painted and alpha stays 0.
    EXPECT_EQ(surfacePixel(331, 14), black);
    EXPECT_EQ(surfacePixel(874, 458), black);
    EXPECT_EQ(surfacePixel(600, 14), black);
    EXPECT_EQ(surfacePixel(330, 13), untouched);
    EXPECT_EQ(surfacePixel(100, 100), untouched);

    // With the whole picture in view there is nowhere to pan, so the press takes no capture and
    // the move fetches nothing. At a fit of 1 the zoom clicks render nothing either.
    controller->mousePress(kPreviewX, kPreviewY, MouseButton::Left, false);
    EXPECT_FALSE(view.captured);
    controller->mouseMove(kPreviewX + 10, kPreviewY);
    EXPECT_TRUE(host.fetches.empty());
    controller->buttonClicked(kIdZoomIn);
    controller->buttonClicked(kIdZoomOut);
    EXPECT_EQ(host.renders.size(), 1u);
}

TEST_F(PreviewTest, ZoomingInStepsThroughTheReductions)
{
    openOn(2000, 1000);
    for (const std::string_view percent : {"33%", "50%", "100%"}) {
        const std::size_t renders = host.renders.size();
        controller->buttonClicked(kIdZoomIn);
        EXPECT_EQ(view.buttonTexts[kIdZoom100], std::string(percent));
        EXPECT_EQ(host.renders.size(), renders + 1);
        EXPECT_TRUE(view.enabledState.at(kIdZoomOut));
    }
    EXPECT_EQ(m.parameters.previewScale, 1);
    EXPECT_FALSE(view.enabledState.at(kIdZoomIn));
    EXPECT_FALSE(controller->controlEnabled(kIdZoomIn));
    EXPECT_EQ(host.renders.back().previewRect, (PixelRect{0, 0, 443, 542}));
}

TEST_F(PreviewTest, ZoomingKeepsTheCentreAndZoomingOutToTheFitResetsTheOrigin)
{
    openOn(2000, 1000);
    controller->buttonClicked(kIdZoomIn);  // 4 -> 3: the centre at x 1000 stays, y is clamped
    // At 3 the interior spans 542 * 3 = 1626 image pixels, so x is 1000 - 813 = 187. Its height
    // spans 1329, more than the 1000 there are, which holds y at 0.
    EXPECT_EQ(m.parameters.viewOriginX, 187);
    EXPECT_EQ(m.parameters.viewOriginY, 0);
    controller->buttonClicked(kIdZoom100);  // 3 -> 1
    // The exact centre would give 1000 - 271 = 729; rounding on the way through scale 3 costs one
    // pixel.
    EXPECT_EQ(m.parameters.viewOriginX, 728);
    EXPECT_EQ(m.parameters.viewOriginY, 278);
    EXPECT_EQ(host.renders.back().viewOriginX, 728);
    controller->buttonClicked(kIdZoomOut);  // 1 -> 2
    EXPECT_EQ(m.parameters.previewScale, 2);
    EXPECT_GE(m.parameters.viewOriginX, 0);
    // Origins count in full-size pixels. At 2 the image is 1000 reduced pixels wide and 542 of
    // them show, so the largest origin is 2 * 458 = 916.
    EXPECT_LE(m.parameters.viewOriginX, 2 * (1000 - 542));
    controller->buttonClicked(kIdZoomOut);
    controller->buttonClicked(kIdZoomOut);
    EXPECT_EQ(m.parameters.previewScale, 4);
    EXPECT_EQ(m.parameters.viewOriginX, 0);
    EXPECT_EQ(m.parameters.viewOriginY, 0);
    EXPECT_FALSE(view.enabledState.at(kIdZoomOut));
}

TEST_F(PreviewTest, DraggingAt100PercentMovesTheOriginAgainstThePointer)
{
    openOn(2000, 1000);
    controller->buttonClicked(kIdZoom100);  // from the fit scale 4: origin 729, 279
    const std::int32_t x0 = m.parameters.viewOriginX;
    ASSERT_GT(x0, 20);
    host.renders.clear();

    controller->mousePress(kPreviewX, kPreviewY, MouseButton::Left, false);
    EXPECT_TRUE(view.captured);
    EXPECT_EQ(view.cursors.back(), CursorKind::ClosedHand);
    controller->mouseMove(kPreviewX + 10, kPreviewY);
    EXPECT_EQ(m.parameters.viewOriginX, x0 - 10);
    ASSERT_EQ(host.fetches.size(), 1u);
    EXPECT_EQ(host.fetches.back().viewOriginX, x0 - 10);
    // While the button is down the preview shows source pixels fetched from the host; the filter
    // runs once, at the release.
    EXPECT_EQ(surfacePixel(600, 200)[0], TestHost::kSource);
    controller->mouseMove(kPreviewX + 10, kPreviewY);  // no movement, no fetch
    EXPECT_EQ(host.fetches.size(), 1u);
    // A drag far past two edges is clamped: x stops at 0 and y at 557, where the last 443 rows
    // show.
    controller->mouseMove(kPreviewX + 5000, kPreviewY - 5000);
    EXPECT_EQ(m.parameters.viewOriginX, 0);
    EXPECT_EQ(m.parameters.viewOriginY, 1000 - 443);
    EXPECT_TRUE(host.renders.empty());

    controller->mouseRelease(kPreviewX, kPreviewY, MouseButton::Left);
    EXPECT_EQ(host.renders.size(), 1u);
    EXPECT_EQ(surfacePixel(600, 200)[0], TestHost::kFiltered);
    EXPECT_EQ(m.undoSlots.undoCurrent, 1) << "a pan takes no snapshot";
}

TEST_F(PreviewTest, TheCursorTellsWhetherThePreviewCanBeDragged)
{
    openOn(2000, 1000);
    view.cursors.clear();
    controller->mouseMove(kPreviewX, kPreviewY);
    controller->mouseMove(100, 100);
    EXPECT_TRUE(view.cursors.empty()) << "at the fit scale the arrow stays";
    controller->buttonClicked(kIdZoomIn);
    view.cursors.clear();
    controller->mouseMove(kPreviewX, kPreviewY);
    controller->mousePress(kPreviewX, kPreviewY, MouseButton::Left, false);
    controller->mouseRelease(kPreviewX, kPreviewY, MouseButton::Left);
    controller->mouseMove(100, 100);
    controller->mouseMove(90, 100);
    // Five events give four cursors: the hand opens over the preview and closes on the press, the
    // release shows the wait cursor, leaving brings the arrow, and the second move outside adds
    // nothing.
    EXPECT_EQ(view.cursors, (std::vector<CursorKind>{CursorKind::OpenHand, CursorKind::ClosedHand, CursorKind::Wait,
                                                     CursorKind::Arrow}));
}

TEST_F(PreviewTest, AHostWithoutReducedPreviewsStaysAt100PercentAndStillPans)
{
    host.reduced = false;
    openOn(2000, 1000);
    EXPECT_EQ(m.parameters.previewScale, 1);
    EXPECT_EQ(m.effectiveFitScale, 1);
    // The fit is still computed as 4, while the effective fit, which limits the zoom, is held at
    // 1.
    EXPECT_EQ(m.fitScale, 4);
    EXPECT_EQ(host.renders.back().previewRect, (PixelRect{0, 0, 443, 542}));
    EXPECT_FALSE(view.enabledState.at(kIdZoomIn));
    EXPECT_FALSE(view.enabledState.at(kIdZoomOut));
    EXPECT_EQ(view.buttonTexts[kIdZoom100], "100%");
    controller->buttonClicked(kIdZoom100);
    EXPECT_EQ(host.renders.size(), 1u);

    controller->mousePress(kPreviewX, kPreviewY, MouseButton::Left, false);
    controller->mouseMove(kPreviewX - 30, kPreviewY - 20);
    EXPECT_EQ(m.parameters.viewOriginX, 30);
    EXPECT_EQ(m.parameters.viewOriginY, 20);
    controller->mouseRelease(kPreviewX - 30, kPreviewY - 20, MouseButton::Left);
    EXPECT_EQ(host.renders.back().viewOriginX, 30);
}

TEST_F(PreviewTest, AnErrorPendingAtOpeningSwitchesThePreviewOff)
{
    host.result = -108;
    openOn(1000, 800);
    // Opening consumes the error and draws no frame, yet the fit scale is still worked out.
    EXPECT_EQ(host.result, 0);
    EXPECT_FALSE(controller->preview().on());
    EXPECT_TRUE(host.renders.empty());
    EXPECT_EQ(host.displays, 0);
    EXPECT_EQ(surfacePixel(331, 14)[3], 0);
    EXPECT_EQ(m.fitScale, 2);

    // A later click elsewhere in the dialog does ask for a render, but nothing is displayed: the
    // frame and a white interior appear, and the picture rectangle stays empty.
    controller->mousePress(145 + 66, 78, MouseButton::Left, false);
    controller->mouseRelease(145 + 66, 78, MouseButton::Left);
    EXPECT_EQ(host.renders.size(), 1u);
    EXPECT_EQ(host.displays, 0);
    EXPECT_EQ(surfacePixel(331, 14), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(surfacePixel(600, 200), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_TRUE(controller->previewPictureDestination().empty());
}

TEST_F(PreviewTest, AHostThatCannotDisplayGetsNoFirstRender)
{
    host.canPreview = false;
    openOn(1000, 800);
    EXPECT_TRUE(host.renders.empty());
    EXPECT_FALSE(controller->preview().on());
    EXPECT_FALSE(view.enabledState.at(kIdZoomIn));
    EXPECT_FALSE(view.enabledState.at(kIdZoomOut));
    controller->buttonClicked(kIdReset);
    EXPECT_EQ(host.displays, 0);
}

TEST_F(PreviewTest, GreyImagesRenderOnePlane)
{
    host.planeCount = 1;
    openOn(300, 200);
    EXPECT_EQ(host.renders.back().planes, 1);
    EXPECT_EQ(surfacePixel(453, 136), (std::array<std::uint8_t, 4>{200, 200, 200, 255}));
}

TEST_F(PreviewTest, TheControllerLeavesNoPointerIntoItsBuffer)
{
    openOn(300, 200);
    ASSERT_NE(m.previewBuffer, nullptr);
    // The model lives outside the controller and survives it, so the pointer has to be cleared on
    // destruction, or the model would keep the address of a buffer that is gone.
    controller.reset();
    EXPECT_EQ(m.previewBuffer, nullptr);
    EXPECT_EQ(m.previewWidth, 0);
}

}  // namespace
}  // namespace dialogtest
