// Each pattern parameter declared once (its data in parameter_table.h), with its Settings field and terminology.
// The defaults, the terminology, the descriptor reader and writer, --set and the dialog derive from it.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "settings/fourcc.h"
#include "settings/parameter_table.h"
#include "settings/settings.h"

struct EnumInfo {
    std::uint32_t type;  // the enumeration's type code (GLty, Hsty, Htty)
    std::span<const EnumEntry> entries;
};

struct ParameterInfo {
    std::string_view field;        // the Settings field
    std::string_view scriptName;   // the terminology name
    std::string_view dialogLabel;  // empty when no control edits it
    std::uint32_t key;             // scripting key
    ParameterKind kind;
    std::uint16_t flags;        // terminology flags
    std::int32_t lo, hi;        // the documented range
    std::int32_t defaultValue;  // unused for randomSeed, which keeps its value
    bool hasDefault;
    std::int32_t Settings::*member;
    const EnumInfo* enumeration;  // for enumerated parameters
};

extern const EnumInfo kGlueEnum;
extern const EnumInfo kShapeEnum;
extern const EnumInfo kStripeKindEnum;

inline constexpr std::uint32_t kTypeInteger = fourCC("long");
inline constexpr std::uint16_t kFlagsInteger = 0x8000;
inline constexpr std::uint16_t kFlagsEnumerated = 0xA000;

// The 14 scripting parameters in the order of the terminology resource and of the descriptor.
extern const std::array<ParameterInfo, 14> kParameters;

const ParameterInfo* findParameterByKey(std::uint32_t key);
// The first parameter, in table order, whose value in s lies outside its range; nullptr when all are inside.
// Every reader of stored settings refuses a record for which this is not nullptr.
const ParameterInfo* firstOutOfRange(const Settings& s);
// Accepts the scripting name ("stripe kind"), the field name ("stripeKind") or dashes for spaces ("stripe-kind").
const ParameterInfo* findParameterByName(std::string_view name);
