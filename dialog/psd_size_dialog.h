// The PSD size dialog's rules without a toolkit: what its fields and radio buttons show when it opens, how
// they follow each other as the user chooses and types, and the size that OK hands to the export.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Identifiers of the dialog's controls.
enum PsdSizeControl : int {
    kPsdSizeOk = 1,
    kPsdSizeCancel = 2,
    kPsdSizeWidthField = 3,
    kPsdSizeHeightField = 4,
    kPsdSameSizeRadio = 10,
    kPsdSameProportionsRadio = 11,
    kPsdCustomSizeRadio = 12,
};

// Each side of an export is held to 2..30000 pixels.
inline constexpr std::int32_t kPsdSizeSmallest = 2;
inline constexpr std::int32_t kPsdSizeLargest = 30000;

// psdSizeMode: 1 same size as input, 2 same proportions as input, 3 custom size; the radio is mode + 9.
inline constexpr std::int32_t kPsdRadioOffset = 9;

// What OK hands over: the ParameterBlock's psdSizeMode, psdWidth and psdHeight.
struct PsdSizeChoice {
    std::int32_t mode = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend constexpr bool operator==(const PsdSizeChoice&, const PsdSizeChoice&) = default;
};

// A field's number: every character but the digits, "+" and "-" is dropped and the rest read as a signed
// decimal number as far as it goes ("1,024" reads 1024, "12.5" reads 125, "" reads 0), held to 32 bits.
std::int32_t parsePsdSizeField(std::string_view text);

class PsdSizeForm {
public:
    // The opening fill for an input of inputWidth x inputHeight: the stored custom size when sizeMode is 3,
    // else the input size; the radio sizeMode + 9 (an unknown mode counts as 1).
    PsdSizeForm(std::int32_t inputWidth, std::int32_t inputHeight, std::int32_t sizeMode, std::int32_t psdWidth,
                std::int32_t psdHeight);

    // The user selects radio 10, 11 or 12.
    void selectRadio(int radio);
    // The user changed a field's text to text; hasFocus says whether that field has the keyboard focus.
    void fieldTyped(int field, std::string_view text, bool hasFocus);
    // OK: each field clamped to 2..30000, the mode from the selected radio.
    PsdSizeChoice accept() const;

    int selectedRadio() const { return selectedRadio_; }
    const std::string& fieldText(int field) const { return field == kPsdSizeWidthField ? width_ : height_; }

private:
    std::int32_t inputWidth_;
    std::int32_t inputHeight_;
    int selectedRadio_ = kPsdSameSizeRadio;
    std::string width_;
    std::string height_;
};
