// The parameter table and the enumerations of shapes, stripe kinds and glue modes.
#include "settings/parameters.h"

#include <cctype>
#include <string>

#include "resources/glue_modes.h"

namespace {

// Entry i carries mode i + 1, since EnumInfo numbers entries by position. The names come from
// scriptName, so mode 26 is "harsh diff" here with the code GL26, while the dialog lists "hard
// diff".
constexpr std::array<EnumEntry, kGlueModeCount> makeGlueEntries()
{
    std::array<EnumEntry, kGlueModeCount> entries{};
    for (int i = 0; i < kGlueModeCount; ++i)
        entries[i] = {kGlueModes[i].scriptName, glueModeCode(i + 1)};
    return entries;
}
constexpr std::array<EnumEntry, kGlueModeCount> kGlueEntries = makeGlueEntries();

// Reduces a name to what findParameterByName compares: "Stripe-Kind", "stripe kind" and
// "stripeKind" all become "stripekind".
std::string normalise(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_' || c == ' ')
            continue;
        // std::tolower is undefined for negative values other than EOF, so a char above 127 has to
        // pass through unsigned char first.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// Each EnumInfo holds a span, not a copy, so the entry arrays it points to must have static
// storage.
const EnumInfo kGlueEnum{fourCC("GLty"), kGlueEntries};
const EnumInfo kShapeEnum{fourCC("Hsty"), kShapeEntries};
const EnumInfo kStripeKindEnum{fourCC("Htty"), kStripeKindEntries};

namespace {

constexpr std::uint16_t flagsOf(ParameterKind kind)
{
    return kind == ParameterKind::Enumerated ? kFlagsEnumerated : kFlagsInteger;
}

// A row of parameter_table.h with its Settings field, which must be the row's own.
constexpr ParameterInfo describe(const ParameterRow& row, std::string_view field, std::int32_t Settings::*member,
                                 const EnumInfo* enumeration = nullptr)
{
    // During constant evaluation, reaching this throw is a compile error, so a row moved in the
    // table without its PARAMETER line stops the build.
    if (row.field != field)
        throw "the parameter table and its Settings fields are in different orders";
    return ParameterInfo{row.field, row.scriptName, row.dialogLabel,  row.key,        row.kind, flagsOf(row.kind),
                         row.lo,    row.hi,         row.defaultValue, row.hasDefault, member,   enumeration};
}

}  // namespace

// One token gives both the checked name and the member pointer, so the two cannot disagree.
// __VA_OPT__ drops the comma when no enumeration follows.
#define PARAMETER(index, field, ...) \
    describe(kParameterRows[index], #field, &Settings::field __VA_OPT__(, ) __VA_ARGS__)

// constinit forces evaluation at compile time, which is what turns a mismatch found by describe
// into a build error.
constinit const std::array<ParameterInfo, 14> kParameters{{
    PARAMETER(0, glue, &kGlueEnum),
    PARAMETER(1, overlap),
    PARAMETER(2, stripes),
    PARAMETER(3, warping),
    PARAMETER(4, softness),
    PARAMETER(5, doublure),
    PARAMETER(6, color),
    PARAMETER(7, zoom),
    PARAMETER(8, complexity),
    PARAMETER(9, hue),
    PARAMETER(10, merge),
    PARAMETER(11, shape, &kShapeEnum),
    PARAMETER(12, stripeKind, &kStripeKindEnum),
    PARAMETER(13, randomSeed),
}};

#undef PARAMETER

// The table writes these upper bounds as plain numbers; adding a shape without raising hi from 7
// to 8 fails here.
static_assert(parameterRow("glue").hi == kGlueModeCount && parameterRow("shape").hi == int{kShapeEntries.size()} &&
                  parameterRow("stripeKind").hi == int{kStripeKindEntries.size()},
              "an enumerated parameter's range is its entries");

const ParameterInfo* findParameterByKey(std::uint32_t key)
{
    for (const auto& p : kParameters)
        if (p.key == key)
            return &p;
    return nullptr;
}

const ParameterInfo* firstOutOfRange(const Settings& s)
{
    // Both bounds are allowed: merge accepts 1 and 4 but not 0 or 5. randomSeed spans all of
    // int32, so it is never the one returned.
    for (const auto& p : kParameters)
        if (s.*p.member < p.lo || s.*p.member > p.hi)
            return &p;
    return nullptr;
}

const ParameterInfo* findParameterByName(std::string_view name)
{
    // A name made only of separators becomes empty and matches no row, since every row has letters
    // in both names.
    const std::string wanted = normalise(name);
    for (const auto& p : kParameters)
        if (normalise(p.scriptName) == wanted || normalise(p.field) == wanted)
            return &p;
    return nullptr;
}
