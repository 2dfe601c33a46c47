// The pattern parameters' data as constants: field and scripting names, dialog labels, keys, kinds, ranges
// and defaults, and the entries of the shape and stripe-kind enumerations. Light on purpose: the dialog's
// control table takes its labels, ranges and list items from here at compile time; parameters.h adds the
// Settings fields and the terminology's enumerations.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "settings/fourcc.h"

// One entry of an enumeration: its name and four-character code; its number is its position + 1.
struct EnumEntry {
    std::string_view name;
    std::uint32_t code;
};

enum class ParameterKind : std::uint8_t {
    Integer,
    Enumerated
};

struct ParameterRow {
    std::string_view field;        // the Settings field
    std::string_view scriptName;   // the terminology name
    std::string_view dialogLabel;  // empty when no control edits it
    std::uint32_t key;             // scripting key
    ParameterKind kind;
    std::int32_t lo, hi;        // the documented range
    std::int32_t defaultValue;  // unused for randomSeed, which keeps its value
    bool hasDefault;
};

inline constexpr std::array<EnumEntry, 7> kShapeEntries{{
    {"circles", fourCC("Hs01")},
    {"diamonds", fourCC("Hs02")},
    {"squares", fourCC("Hs03")},
    {"octagons", fourCC("Hs04")},
    {"TVs", fourCC("Hs05")},
    {"fleurons", fourCC("Hs06")},
    {"points", fourCC("Hs07")},
}};

inline constexpr std::array<EnumEntry, 4> kStripeKindEntries{{
    {"a", fourCC("Ht01")},
    {"b", fourCC("Ht02")},
    {"c", fourCC("Ht03")},
    {"d", fourCC("Ht04")},
}};

// The 14 scripting parameters in the order of the terminology resource and of the descriptor.
inline constexpr std::array<ParameterRow, 14> kParameterRows{{
    {"glue", "glue", "Glue", fourCC("GLUE"), ParameterKind::Enumerated, 1, 62, 1, true},
    {"overlap", "overlap", "Overlap", fourCC("0002"), ParameterKind::Integer, 0, 100, 73, true},
    {"stripes", "stripes", "Stripes", fourCC("0003"), ParameterKind::Integer, 0, 100, 27, true},
    {"warping", "warping", "Warping", fourCC("0004"), ParameterKind::Integer, 0, 100, 41, true},
    {"softness", "softness", "Softness", fourCC("0005"), ParameterKind::Integer, 0, 100, 23, true},
    {"doublure", "doublure", "Doublure", fourCC("0006"), ParameterKind::Integer, 0, 100, 40, true},
    {"color", "color", "Color", fourCC("0007"), ParameterKind::Integer, 0, 100, 98, true},
    {"zoom", "zoom", "Zoom", fourCC("0008"), ParameterKind::Integer, 0, 100, 86, true},
    {"complexity", "complexity", "Complexity", fourCC("0009"), ParameterKind::Integer, 0, 100, 0, true},
    {"hue", "hue", "Hue", fourCC("0010"), ParameterKind::Integer, 0, 100, 47, true},
    {"merge", "merge", "Merge", fourCC("0011"), ParameterKind::Integer, 1, 4, 3, true},
    {"shape", "shape", "Shape", fourCC("Hsky"), ParameterKind::Enumerated, 1, 7, 7, true},
    {"stripeKind", "stripe kind", "Stripe kind", fourCC("Htky"), ParameterKind::Enumerated, 1, 4, 2, true},
    {"randomSeed", "random seed", "", fourCC("0014"), ParameterKind::Integer, INT32_MIN, INT32_MAX, 0, false},
}};

// The row of a Settings field; naming a field that has none fails to compile where it is evaluated at
// compile time (the control table's rows).
constexpr const ParameterRow& parameterRow(std::string_view field)
{
    for (const ParameterRow& row : kParameterRows)
        if (row.field == field)
            return row;
    throw "no parameter has this field";
}
