// The tooltip string table: entry 700 + id holds the one-line role of control id, with its caption, so
// that every control of the dialog explains itself.
#include <array>
#include <string>

#include "dialog/control_table.h"

namespace {

// Answers tooltip requests from a table built on the first call and kept from then on. buildTexts
// fills one string per control id in a fixed order: parameter controls and their partners, caption
// labels copied from the finished parameter texts, then the other controls and the memory dots. A
// last pass cuts overlong texts. tooltipText turns the string number into a control id and answers
// a view into the table.
struct Role {
    int id;
    std::string_view text;
};

// The bars and lists under their captions; their number fields and caption labels say the same.
constexpr Role kParameterRoles[] = {
    {kIdShapeList, "Shape: the shape of the colour blobs"},
    {kIdOverlapBar, "Overlap: larger or smaller blobs"},
    {kIdSoftnessBar, "Softness: crispness of the blob edges"},
    {kIdWarpingBar, "Warping: distortion of the blobs"},
    {kIdComplexityBar, "Complexity: extra layers of blobs"},
    {kIdZoomBar, "Zoom: scale of the whole pattern"},
    {kIdColorBar, "Color: pale or vivid colours"},
    {kIdHueBar, "Hue: rotation of the colour wheel"},
    {kIdStripesBar, "Stripes: rings of colour within the blobs"},
    {kIdDoublureBar, "Doublure: a further variation of the colouring"},
    {kIdStripeKindList, "Stripe kind: the style of the stripes"},
    {kIdMergeList, "Merge: how overlapping blobs interact"},
    {kIdGlueList, "Glue: how the pattern is combined with the image"},
};

// Each caption label and the control it names.
constexpr std::array<std::array<int, 2>, 13> kLabelOf{{{38, kIdShapeList},
                                                       {14, kIdOverlapBar},
                                                       {20, kIdSoftnessBar},
                                                       {39, kIdWarpingBar},
                                                       {49, kIdComplexityBar},
                                                       {30, kIdZoomBar},
                                                       {19, kIdColorBar},
                                                       {47, kIdHueBar},
                                                       {17, kIdStripesBar},
                                                       {15, kIdDoublureBar},
                                                       {53, kIdStripeKindList},
                                                       {44, kIdMergeList},
                                                       {25, kIdGlueList}}};

constexpr Role kOtherRoles[] = {
    {kIdNextGlue, "N: advance the Glue list to its next mode"},
    {kIdLoad, "Load a preset file"},
    {kIdSave, "Save the settings as a preset file"},
    {kIdRandomseed, "New random seed: reshuffle the blobs"},
    {kIdRandomize, "Randomize a lot"},
    {kIdDice3, "Randomize moderately"},
    {kIdDice3Small, "Randomize a little"},
    {kIdUndo, "Undo the last change (press again to redo it)"},
    {kIdReset, "Reset to the factory settings"},
    {kIdPsd, "Export the pattern on the image as a Photoshop document, at any size"},
    {kIdLogo, "About Prismatoria"},
    {kIdPreview, "The preview; when zoomed in, drag it to look around"},
    {kIdThumbnailWell, "Thumbnail of a memory dot; click it to recall the dot it shows"},
    {kIdInfo, "Quick reference of every control"},
    {kIdZoomOut, "Preview: zoom out"},
    {kIdZoom100, "Preview: back to 100%"},
    {kIdZoomIn, "Preview: zoom in"},
    {kIdGallery, "Build a web page of a folder of presets"},
    {kIdStatusLine, "Name of the current settings"},
    {kIdCancel, "Close, discarding the changes"},
    {kIdOk, "Close and apply the pattern to the image"},
};

// An id that no step below names keeps an empty text.
std::array<std::string, kControlCount> buildTexts()
{
    std::array<std::string, kControlCount> texts;
    // The id becomes an index without a range check, so it must lie in 0 to kControlCount - 1.
    const auto put = [&texts](int id, std::string text) { texts[static_cast<std::size_t>(id)] = std::move(text); };
    for (const Role& r : kParameterRoles) {
        put(r.id, std::string(r.text));
        const ControlDescriptor& d = describeControl(r.id);
        // A negative partner means there is no second control to describe. Limits of 0 and 100
        // would add " (a number from 0 to 100)" to the partner's text.
        if (d.partner >= 0)
            put(d.partner, std::string(r.text) + " (a number from " + std::to_string(d.minimum) + " to " +
                               std::to_string(d.maximum) + ")");
    }
    // Has to follow the parameter loop, since it copies texts already in the table; run earlier,
    // it would copy empty strings. Label 14 receives the Overlap bar's text, without a number
    // range.
    for (const auto& [labelId, controlId] : kLabelOf)
        put(labelId, texts[static_cast<std::size_t>(controlId)]);
    for (const Role& r : kOtherRoles)
        put(r.id, std::string(r.text));
    // Users see the dots numbered from 1, so kIdFirstDot reads "Memory dot 1". The dot ids must be
    // consecutive.
    for (int id = kIdFirstDot; id <= kIdLastDot; ++id)
        put(id, "Memory dot " + std::to_string(id - kIdFirstDot + 1) +
                    ": click an empty dot to store the settings, a full dot to recall them; Ctrl-click makes it "
                    "temporary (square), right-click empties it; orange marks the current settings");
    // Runs last so that the assembled texts, with their ranges and dot numbers, are cut too. The
    // limit counts bytes.
    for (std::string& text : texts)
        if (text.size() > kTooltipTextCapacity)
            text.resize(kTooltipTextCapacity);
    return texts;
}

}  // namespace

std::string_view tooltipText(int stringId)
{
    // Concurrent first calls wait for a single build. The views handed out stay valid because the
    // strings do not change afterwards.
    static const std::array<std::string, kControlCount> kTexts = buildTexts();
    const int id = stringId - kTooltipStringBase;
    // Id 0 is turned away along with negative and too large ids: with the base at 700, string 714
    // gives id 14 and string 700 an empty view.
    if (id < 1 || id >= kControlCount)
        return {};
    return kTexts[static_cast<std::size_t>(id)];
}
