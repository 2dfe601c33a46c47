// The parameter table and the enumerations of shapes, stripe kinds and glue modes.
#include "settings/parameters.h"

#include <cctype>
#include <string>

#include "resources/glue_modes.h"

namespace {

constexpr std::array<EnumEntry, 7> kShapeEntries{{
    {"circles", fourCC("Hs01")},
    {"diamonds", fourCC("Hs02")},
    {"squares", fourCC("Hs03")},
    {"octagons", fourCC("Hs04")},
    {"TVs", fourCC("Hs05")},
    {"fleurons", fourCC("Hs06")},
    {"points", fourCC("Hs07")},
}};

constexpr std::array<EnumEntry, 4> kStripeKindEntries{{
    {"a", fourCC("Ht01")},
    {"b", fourCC("Ht02")},
    {"c", fourCC("Ht03")},
    {"d", fourCC("Ht04")},
}};

constexpr std::array<EnumEntry, kGlueModeCount> makeGlueEntries()
{
    std::array<EnumEntry, kGlueModeCount> entries{};
    for (int i = 0; i < kGlueModeCount; ++i)
        entries[i] = {kGlueModes[i].scriptName, glueModeCode(i + 1)};
    return entries;
}
constexpr std::array<EnumEntry, kGlueModeCount> kGlueEntries = makeGlueEntries();

std::string normalise(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_' || c == ' ')
            continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

const EnumInfo kGlueEnum{fourCC("GLty"), kGlueEntries};
const EnumInfo kShapeEnum{fourCC("Hsty"), kShapeEntries};
const EnumInfo kStripeKindEnum{fourCC("Htty"), kStripeKindEntries};

#define PARAM_INT(field, script, label, key, lo, hi, def) \
    ParameterInfo{#field, script, label, fourCC(key), ParameterKind::Integer, kFlagsInteger, lo, hi, def, true, &Settings::field, nullptr}
#define PARAM_ENUM(field, script, label, key, lo, hi, def, en) \
    ParameterInfo{#field, script, label, fourCC(key), ParameterKind::Enumerated, kFlagsEnumerated, lo, hi, def, true, &Settings::field, &en}

const std::array<ParameterInfo, 14> kParameters{{
    PARAM_ENUM(glue, "glue", "Glue", "GLUE", 1, 62, 1, kGlueEnum),
    PARAM_INT(overlap, "overlap", "Overlap", "0002", 0, 100, 73),
    PARAM_INT(stripes, "stripes", "Stripes", "0003", 0, 100, 27),
    PARAM_INT(warping, "warping", "Warping", "0004", 0, 100, 41),
    PARAM_INT(softness, "softness", "Softness", "0005", 0, 100, 23),
    PARAM_INT(doublure, "doublure", "Doublure", "0006", 0, 100, 40),
    PARAM_INT(color, "color", "Color", "0007", 0, 100, 98),
    PARAM_INT(zoom, "zoom", "Zoom", "0008", 0, 100, 86),
    PARAM_INT(complexity, "complexity", "Complexity", "0009", 0, 100, 0),
    PARAM_INT(hue, "hue", "Hue", "0010", 0, 100, 47),
    PARAM_INT(merge, "merge", "Merge", "0011", 1, 4, 3),
    PARAM_ENUM(shape, "shape", "Shape", "Hsky", 1, 7, 7, kShapeEnum),
    PARAM_ENUM(stripeKind, "stripe kind", "Stripe kind", "Htky", 1, 4, 2, kStripeKindEnum),
    ParameterInfo{"randomSeed", "random seed", "", fourCC("0014"), ParameterKind::Integer, kFlagsInteger,
                  INT32_MIN, INT32_MAX, 0, false, &Settings::randomSeed, nullptr},
}};

#undef PARAM_INT
#undef PARAM_ENUM

const ParameterInfo* findParameterByKey(std::uint32_t key)
{
    for (const auto& p : kParameters)
        if (p.key == key)
            return &p;
    return nullptr;
}

const ParameterInfo* firstOutOfRange(const Settings& s)
{
    for (const auto& p : kParameters)
        if (s.*p.member < p.lo || s.*p.member > p.hi)
            return &p;
    return nullptr;
}

const ParameterInfo* findParameterByName(std::string_view name)
{
    const std::string wanted = normalise(name);
    for (const auto& p : kParameters)
        if (normalise(p.scriptName) == wanted || normalise(p.field) == wanted)
            return &p;
    return nullptr;
}
