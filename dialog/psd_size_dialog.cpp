// The PSD size dialog's opening fill, radio buttons, proportions and field parsing.
#include "dialog/psd_size_dialog.h"

#include <algorithm>
#include <limits>

namespace {

// Keeps the state of the PSD size dialog: the two field texts and the selected radio button. The
// texts are stored as typed and parsed when a proportion is computed or the form is accepted. The
// constructor fills them from the stored mode, selectRadio and fieldTyped keep texts and button
// consistent, and accept turns them into numbers within the permitted range. Conversions to 32
// bits saturate here instead of wrapping.
std::int32_t toInt32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// a x b / c in 64 bits, truncating; the caller makes sure c is not 0.
std::int32_t scaled(std::int32_t a, std::int32_t b, std::int32_t c)
{
    return toInt32(std::int64_t{a} * b / c);
}

}  // namespace

// Characters other than digits and signs are dropped first, so "1,024 px" reads as 1024 and "12.5"
// as 125. A later sign ends the number, and text without digits gives 0.
std::int32_t parsePsdSizeField(std::string_view text)
{
    std::string kept;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || c == '+' || c == '-')
            kept += c;
    // One sign, then digits as far as they go; the number saturates rather than wrapping.
    std::size_t i = 0;
    bool negative = false;
    if (i < kept.size() && (kept[i] == '+' || kept[i] == '-'))
        negative = kept[i++] == '-';
    std::int64_t v = 0;
    // The cap lies far above the 32-bit range, so a long number still saturates in toInt32, while
    // the next multiplication by 10 cannot overflow.
    for (; i < kept.size() && kept[i] >= '0' && kept[i] <= '9'; ++i)
        v = std::min<std::int64_t>(v * 10 + (kept[i] - '0'), std::int64_t{1} << 40);
    return toInt32(negative ? -v : v);
}

PsdSizeForm::PsdSizeForm(std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t sizeMode,
                         std::int32_t psdWidth, std::int32_t psdHeight)
    : inputWidth_(inputWidth), inputHeight_(inputHeight)
{
    // An unknown mode counts as 1, and only mode 3 uses the stored PSD size.
    const std::int32_t mode = sizeMode >= 1 && sizeMode <= 3 ? sizeMode : 1;
    const bool custom = mode == 3;
    width_ = std::to_string(custom ? psdWidth : inputWidth);
    height_ = std::to_string(custom ? psdHeight : inputHeight);
    selectedRadio_ = mode + kPsdRadioOffset;
}

void PsdSizeForm::selectRadio(int radio)
{
    if (radio < kPsdSameSizeRadio || radio > kPsdCustomSizeRadio)
        return;
    if (radio == kPsdSameSizeRadio) {
        width_ = std::to_string(inputWidth_);
        height_ = std::to_string(inputHeight_);
    } else if (radio == kPsdSameProportionsRadio && inputWidth_ != 0) {
        // The width leads: an 800 x 600 input with "400" typed gives a height of 300. With an
        // input width of 0 the height stays, but the button is still selected.
        height_ = std::to_string(scaled(inputHeight_, parsePsdSizeField(width_), inputWidth_));
    }
    selectedRadio_ = radio;
}

void PsdSizeForm::fieldTyped(int field, std::string_view text, bool hasFocus)
{
    const bool isWidth = field == kPsdSizeWidthField;
    if (!isWidth && field != kPsdSizeHeightField)
        return;
    (isWidth ? width_ : height_) = std::string(text);
    // Only the focused field drives the other. Otherwise a report about the computed field could
    // change the typed one through truncation: for a 3 x 2 input, width 100 gives height 66, which
    // would give back 99.
    if (selectedRadio_ == kPsdSameProportionsRadio && hasFocus) {
        const std::int32_t typed = parsePsdSizeField(text);
        if (isWidth && inputWidth_ != 0)
            height_ = std::to_string(scaled(inputHeight_, typed, inputWidth_));
        else if (!isWidth && inputHeight_ != 0)
            width_ = std::to_string(scaled(inputWidth_, typed, inputHeight_));
    } else if (selectedRadio_ == kPsdSameSizeRadio) {
        // Focus is not tested here, so any report for either field leaves the same-size choice.
        selectedRadio_ = kPsdCustomSizeRadio;
    }
}

PsdSizeChoice PsdSizeForm::accept() const
{
    const auto side = [](const std::string& text) {
        // The limits apply only on acceptance; until then the texts may hold any value.
        return std::clamp(parsePsdSizeField(text), kPsdSizeSmallest, kPsdSizeLargest);
    };
    // Subtracting the offset undoes the constructor's addition, giving back a mode from 1 to 3.
    return PsdSizeChoice{selectedRadio_ - kPsdRadioOffset, side(width_), side(height_)};
}
