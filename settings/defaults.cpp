// The defaults of Settings, from the parameter table and the fields no script or control edits.
#include <bit>
#include <cstring>

#include "settings/parameters.h"
#include "settings/settings_ops.h"

namespace {

// The float nearest 0.7071, slightly below the true 0.70710678, so computing the root instead
// would change the stored bits.
constexpr float kHalfRootTwo = std::bit_cast<float>(std::uint32_t{0x3F350481});
constexpr std::uint16_t kDefaultGradient1[3] = {245, 240, 222};
constexpr std::uint16_t kDefaultGradient2[3] = {139, 99, 39};

}  // namespace

// Not a full initialiser: randomSeed, whose row has no default, and settingsName keep their
// values.
void resetSettingsToDefaults(Settings& s)
{
    for (const ParameterInfo& p : kParameters)
        if (p.hasDefault)
            s.*p.member = p.defaultValue;
    const float vector[3] = {kHalfRootTwo, kHalfRootTwo, 0.0f};
    std::memcpy(s.auxVector1, vector, sizeof vector);
    std::memcpy(s.auxVector2, vector, sizeof vector);
    std::memcpy(s.gradientColor1, kDefaultGradient1, sizeof kDefaultGradient1);
    std::memcpy(s.gradientColor2, kDefaultGradient2, sizeof kDefaultGradient2);
    s.settingsVersion = kSettingsVersion;
}

// Copies everything except the auxiliary vectors and the version, which stay those of the
// destination; they are saved first because the assignment overwrites the whole struct.
void copySettings(Settings& to, const Settings& from)
{
    float aux1[3], aux2[3];
    std::memcpy(aux1, to.auxVector1, sizeof aux1);
    std::memcpy(aux2, to.auxVector2, sizeof aux2);
    const std::int32_t version = to.settingsVersion;
    to = from;
    std::memcpy(to.auxVector1, aux1, sizeof aux1);
    std::memcpy(to.auxVector2, aux2, sizeof aux2);
    to.settingsVersion = version;
}

void setSettingsName(Settings& s, const char* name)
{
    std::strncpy(s.settingsName, name, kSettingsNameCapacity - 1);
    // strncpy adds no terminator when the name fills the space, so longer names are cut and ended
    // here.
    s.settingsName[kSettingsNameCapacity - 1] = '\0';
}
