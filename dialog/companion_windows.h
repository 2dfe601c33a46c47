// The windows beside the main dialog (the About box, the Info box, the PSD size dialog and its progress
// window) and the host alert: their texts and their layouts in dialog units, which the view turns into
// pixels with the dialog font's average character width and height.
#pragma once
#include <cstdint>

enum class CompanionWindow : std::uint8_t {
    About,
    Info,
    PsdSize
};

// A rectangle in dialog units: x and width in quarters of the average character width, y and height in
// eighths of the character height.
struct DialogUnitRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A box's size in dialog units.
struct DialogUnitSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The About box.
inline constexpr char kAboutTitle[] = "About";
inline constexpr DialogUnitSize kAboutSize{236, 108};
inline constexpr DialogUnitRect kAboutWordmarkAt{37, 11, 0, 0};  // pictures keep their own pixel size
inline constexpr DialogUnitRect kAboutIconAt{19, 8, 0, 0};
inline constexpr DialogUnitRect kAboutBannerAt{17, 29, 202, 46};
inline constexpr DialogUnitRect kAboutWebsiteButton{17, 86, 202, 14};
inline constexpr char kAboutWebsiteCaption[] = "Visit Kestrelworks's website...";
inline constexpr int kAboutWebsiteButtonId = 5;
inline constexpr char kAboutWordmarkPicture[] = "about_wordmark.png";
inline constexpr char kAboutIconPicture[] = "about_icon.png";
inline constexpr char kAboutBannerPicture[] = "about_banner.png";

// The Info box: the quick-reference panel, and the check that the main dialog still exists.
inline constexpr char kInfoTitle[] = "Info";
inline constexpr DialogUnitSize kInfoSize{484, 292};
inline constexpr DialogUnitRect kInfoPanelAt{7, 7, 0, 0};
inline constexpr char kInfoPanelPicture[] = "reference_panel.png";
inline constexpr int kInfoCheckMilliseconds = 1000;

// The PSD size dialog (controls by the identifiers of psd_size_dialog.h).
inline constexpr char kPsdSizeTitle[] = "Export PSD image";
inline constexpr DialogUnitSize kPsdSizeSize{127, 158};
inline constexpr DialogUnitRect kPsdSameSizeAt{8, 7, 82, 8};
inline constexpr DialogUnitRect kPsdSameProportionsAt{8, 24, 113, 8};
inline constexpr DialogUnitRect kPsdCustomSizeAt{8, 41, 82, 8};
inline constexpr DialogUnitRect kPsdWidthFieldAt{9, 77, 48, 14};
inline constexpr DialogUnitRect kPsdWidthLabelAt{69, 81, 40, 8};
inline constexpr DialogUnitRect kPsdHeightFieldAt{9, 98, 48, 14};
inline constexpr DialogUnitRect kPsdHeightLabelAt{69, 101, 40, 8};
inline constexpr DialogUnitRect kPsdCancelAt{9, 133, 43, 14};
inline constexpr DialogUnitRect kPsdOkAt{74, 133, 43, 14};
inline constexpr char kPsdSameSizeCaption[] = "Same size as input";
inline constexpr char kPsdSameProportionsCaption[] = "Same proportions as input";
inline constexpr char kPsdCustomSizeCaption[] = "Custom size in pixels:";
inline constexpr char kPsdWidthCaption[] = "width";
inline constexpr char kPsdHeightCaption[] = "height";
inline constexpr char kPsdCancelCaption[] = "&Cancel";
inline constexpr char kPsdOkCaption[] = "&OK";

// The PSD progress window. Its two texts stay as they are while the export runs; the Cancel button below
// them stops the export while the layer is rendered or written (the partly written file is thrown away).
inline constexpr char kProgressTitle[] = "PSD file progress";
inline constexpr DialogUnitSize kProgressSize{102, 72};
inline constexpr DialogUnitRect kProgressTextAt{7, 12, 90, 11};
inline constexpr DialogUnitRect kProgressPercentAt{7, 29, 90, 11};
inline constexpr DialogUnitRect kProgressCancelAt{29, 50, 44, 14};
inline constexpr char kProgressText[] = "Rendering...";
inline constexpr char kProgressPercent[] = "0%";
inline constexpr char kProgressCancelCaption[] = "Cancel";
inline constexpr int kProgressStartMilliseconds = 1000;

// The host alert: a warning icon, a text and one button.
inline constexpr char kAlertTitle[] = "Plug-in error";
inline constexpr DialogUnitSize kAlertSize{176, 97};
inline constexpr DialogUnitRect kAlertIconAt{11, 17, 0, 0};
inline constexpr DialogUnitRect kAlertTextAt{57, 17, 106, 43};
inline constexpr DialogUnitRect kAlertButtonAt{118, 76, 50, 14};
inline constexpr char kAlertButtonCaption[] = "Cancel";
inline constexpr char kAlertHostLacksServices[] =
    "The filter cannot run because your paint program does not support enough of the Photoshop 3.0 plug-in "
    "standard.";
inline constexpr char kAlertMultichannel[] =
    "The filter cannot run on a multichannel image. Convert the image to RGB or greyscale and try again.";
