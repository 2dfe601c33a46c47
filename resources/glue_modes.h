// The 62 glue modes: numbers, dialog names, scripting codes and names, and arithmetic families.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

enum class GlueFamily : std::uint8_t {
    PerChannelFixed,    // integer formula per channel
    LumaChoice,         // whole pixel from one side, chosen by luma
    CrossChannel,       // per channel, weighted by another channel
    Hsy,                // hue, saturation and luma
    HslWeighted,        // mixes weighted by HSL values
    PerChannelFloat,    // per channel in floating point
    LightnessOpponent,  // through the Lab-like tables
};

struct GlueModeInfo {
    int number;                   // 1..62, the value kept in Settings and files
    std::string_view dialogName;  // the text of the dialog's glue list
    std::string_view scriptName;  // the terminology name (differs only for 26)
    GlueFamily family;
};

inline constexpr int kGlueModeCount = 62;

namespace gluedetail {
using F = GlueFamily;
inline constexpr std::array<GlueModeInfo, kGlueModeCount> kGlueModes{{
    {1, "normal", "normal", F::PerChannelFixed},
    {2, "procedural +", "procedural +", F::PerChannelFixed},
    {3, "procedural -", "procedural -", F::PerChannelFixed},
    {4, "difference", "difference", F::PerChannelFixed},
    {5, "lighten", "lighten", F::PerChannelFixed},
    {6, "darken", "darken", F::PerChannelFixed},
    {7, "add", "add", F::PerChannelFixed},
    {8, "subtract", "subtract", F::PerChannelFixed},
    {9, "multiply", "multiply", F::PerChannelFixed},
    {10, "screen", "screen", F::PerChannelFixed},
    {11, "hard light", "hard light", F::PerChannelFixed},
    {12, "overlay", "overlay", F::PerChannelFixed},
    {13, "superlay", "superlay", F::PerChannelFixed},
    {14, "exclusion", "exclusion", F::PerChannelFixed},
    {15, "color", "color", F::Hsy},
    {16, "luminance", "luminance", F::Hsy},
    {17, "linear light", "linear light", F::PerChannelFixed},
    {18, "pin light", "pin light", F::PerChannelFixed},
    {19, "spin light", "spin light", F::PerChannelFixed},
    {20, "vivid a", "vivid a", F::PerChannelFixed},
    {21, "vivid b", "vivid b", F::PerChannelFixed},
    {22, "saturation", "saturation", F::Hsy},
    {23, "hue", "hue", F::Hsy},
    {24, "similarity", "similarity", F::PerChannelFixed},
    {25, "cross", "cross", F::PerChannelFixed},
    {26, "hard diff", "harsh diff", F::PerChannelFixed},
    {27, "soft light", "soft light", F::PerChannelFixed},
    {28, "bright", "bright", F::LumaChoice},
    {29, "dim", "dim", F::LumaChoice},
    {30, "dodge", "dodge", F::PerChannelFixed},
    {31, "burn", "burn", F::PerChannelFixed},
    {32, "ace", "ace", F::PerChannelFixed},
    {33, "king", "king", F::PerChannelFixed},
    {34, "queen", "queen", F::PerChannelFixed},
    {35, "jack", "jack", F::PerChannelFixed},
    {36, "and", "and", F::PerChannelFixed},
    {37, "or", "or", F::PerChannelFixed},
    {38, "xor", "xor", F::PerChannelFixed},
    {39, "multibright", "multibright", F::PerChannelFixed},
    {40, "hot", "hot", F::PerChannelFixed},
    {41, "cold", "cold", F::PerChannelFixed},
    {42, "wet", "wet", F::PerChannelFixed},
    {43, "dry", "dry", F::PerChannelFixed},
    {44, "up", "up", F::PerChannelFixed},
    {45, "down", "down", F::PerChannelFixed},
    {46, "wax", "wax", F::HslWeighted},
    {47, "wane", "wane", F::HslWeighted},
    {48, "north", "north", F::CrossChannel},
    {49, "south", "south", F::CrossChannel},
    {50, "east", "east", F::CrossChannel},
    {51, "west", "west", F::CrossChannel},
    {52, "hard mix", "hard mix", F::PerChannelFixed},
    {53, "frontal", "frontal", F::HslWeighted},
    {54, "parietal", "parietal", F::LightnessOpponent},
    {55, "temporal", "temporal", F::LightnessOpponent},
    {56, "occipital", "occipital", F::LightnessOpponent},
    {57, "limbic", "limbic", F::LightnessOpponent},
    {58, "dextrous", "dextrous", F::PerChannelFloat},
    {59, "sinister", "sinister", F::Hsy},
    {60, "anterior", "anterior", F::Hsy},
    {61, "posterior", "posterior", F::Hsy},
    {62, "screendim", "screendim", F::PerChannelFixed},
}};

constexpr bool numberedInOrder()
{
    for (int i = 0; i < kGlueModeCount; ++i)
        if (kGlueModes[i].number != i + 1)
            return false;
    return true;
}
static_assert(kGlueModes.size() == 62 && numberedInOrder(), "the glue table lists modes 1..62 in order");
}  // namespace gluedetail

inline constexpr const std::array<GlueModeInfo, kGlueModeCount>& kGlueModes = gluedetail::kGlueModes;

// Whether a number names a mode (1..62).
constexpr bool isGlueMode(int number)
{
    return number >= 1 && number <= kGlueModeCount;
}

// Row of a mode number, or nullptr outside 1..62.
constexpr const GlueModeInfo* glueModeInfo(int number)
{
    return isGlueMode(number) ? &kGlueModes[number - 1] : nullptr;
}

// The dialog name; empty outside 1..62.
constexpr std::string_view glueModeName(int number)
{
    // Tested by number, not by pointer: GCC's sanitizer checks make pointer tests non-constant.
    return isGlueMode(number) ? kGlueModes[number - 1].dialogName : std::string_view{};
}

// "GL01".."GL62" as a four-character code; 0 outside 1..62.
constexpr std::uint32_t glueModeCode(int number)
{
    if (!isGlueMode(number))
        return 0;
    return (std::uint32_t('G') << 24) | (std::uint32_t('L') << 16) | (std::uint32_t('0' + number / 10) << 8) |
           std::uint32_t('0' + number % 10);
}

// The mode of a code "GLnn"; 0 for any code that names no mode.
constexpr int glueModeFromCode(std::uint32_t code)
{
    for (int n = 1; n <= kGlueModeCount; ++n)
        if (glueModeCode(n) == code)
            return n;
    return 0;
}
