// The dice: moving Settings towards random values, and the rule that throws away poor combinations.
#include "settings/random.h"
#include "settings/settings_ops.h"

namespace {

// Truncates toward zero; a value beyond the int32 range is clamped first, so the conversion is defined.
std::int32_t truncateToInt(float value)
{
    // Written as a negation so that NaN, which fails every ordered comparison, also ends here
    // instead of reaching the cast.
    if (!(value > -2147483648.0f))
        return INT32_MIN;
    if (value >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

void moveTowards(std::int32_t& field, std::int32_t target, float strength)
{
    const float f = static_cast<float>(field);
    // Truncation can swallow a small move: from 50 towards 51 at strength 0.5 the sum 50.5 becomes
    // 50 again.
    field = truncateToInt(f + (static_cast<float>(target) - f) * strength);
}

}  // namespace

void randomizeSettings(Settings& s, float strength)
{
    moveTowards(s.overlap, randomInRange(0, 100), strength);
    moveTowards(s.warping, randomInRange(0, 100), strength);
    moveTowards(s.softness, randomInRange(0, 100), strength);
    moveTowards(s.doublure, randomInRange(0, 100), strength);

    std::int32_t zoom = randomInRange(8, 80);
    // Ten of the 101 possible draws, 91 to 100, replace the usual zoom of 8..80 by one from the
    // full range.
    if (randomInRange(0, 100) > 90)
        zoom = randomInRange(0, 100);
    moveTowards(s.zoom, zoom, strength);

    moveTowards(s.hue, randomInRange(0, 100), strength);
    moveTowards(s.color, randomInRange(0, 100), strength);

    // Numbered kinds have no values in between, so they are replaced whole or left. Strength 0.5
    // gives the threshold 25, met by the draws 0..25; strength 1 gives 100, which every draw
    // meets.
    const float threshold = strength * strength * 100.0f;
    if (threshold >= static_cast<float>(randomInRange(0, 100)))
        s.merge = randomInRange(1, 4);

    moveTowards(s.stripes, randomInRange(0, 100), strength);

    if (threshold >= static_cast<float>(randomInRange(0, 100)))
        s.shape = randomInRange(1, 7);

    const std::int32_t complexity = randomInRange(0, 100) > 95 ? randomInRange(0, 50) : 0;
    moveTowards(s.complexity, complexity, strength);

    if (threshold >= static_cast<float>(randomInRange(0, 100)))
        s.stripeKind = (random15() & 3) + 1;
}

bool isRejectedCombination(const Settings& s)
{
    struct Rule {
        std::int32_t stripeKind, merge;
        bool (*rejects)(std::int32_t stripes, std::int32_t doublure);
    };
    // A pair not listed is accepted at any stripes and doublure, and a pair can have one row only,
    // since the search returns at the first match. For the pair 3, 4 a doublure of 50 rejects
    // stripes below 50.
    static constexpr Rule kRules[] = {
        {1, 1, [](std::int32_t st, std::int32_t d) { return st < 60 && d >= 40; }},
        {1, 4, [](std::int32_t st, std::int32_t d) { return st < 60 && d >= 40; }},
        {2, 1, [](std::int32_t st, std::int32_t d) { return st < 25 && d >= 50; }},
        {3, 1, [](std::int32_t st, std::int32_t d) { return st < 50 && d >= 50; }},
        {3, 3, [](std::int32_t st, std::int32_t) { return st < 33; }},
        {3, 4, [](std::int32_t st, std::int32_t d) { return st < d / 5 + 40; }},
        {4, 1, [](std::int32_t st, std::int32_t) { return st < 17; }},
        {4, 4, [](std::int32_t st, std::int32_t) { return st < 17; }},
    };
    for (const Rule& rule : kRules)
        if (rule.stripeKind == s.stripeKind && rule.merge == s.merge)
            return rule.rejects(s.stripes, s.doublure);
    return false;
}

void randomizeSettingsFully(Settings& s)
{
    for (int attempt = 0; attempt < kRandomizeAttempts; ++attempt) {
        // At strength 1 an earlier attempt leaves no trace in the fields drawn here.
        randomizeSettings(s, 1.0f);
        if (!isRejectedCombination(s))
            return;
    }
}
