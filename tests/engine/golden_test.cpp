// Pins whole pattern fields against accidental change: 64 x 64 points at several settings, hashed.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

#include "engine/colouring.h"
#include "engine/zoom.h"
#include "tests/engine/engine_fixtures.h"

using namespace enginetest;

namespace {

// Renders a 64 x 64 block of pattern points per case and folds the exact float bits of their
// colours into one 32-bit hash, which must equal the stored one. Each case overrides the default
// settings, prepares a state from them, and samples it from the case's own origin. Because bits
// are compared and not rounded values, even a last-digit change in one channel alters the input to
// the hash.
std::uint32_t fnv1a(std::uint32_t hash, float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Shifting takes the lowest byte first whatever the machine's byte order: 1.0f is 0x3F800000
    // and goes in as 00, 00, 80, 3F.
    for (int i = 0; i < 4; ++i) {
        hash ^= (bits >> (8 * i)) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

// The field a render tile at (originX, originY) would draw, hashed in row order.
std::uint32_t fieldHash(const Settings& settings, int originX, int originY)
{
    const auto state = prepared(settings);
    const float f = zoomFrequency(state->zoomSteps, 1);
    PatternCaches caches;
    std::uint32_t hash = 2166136261u;
    for (int row = 0; row < 64; ++row)
        for (int col = 0; col < 64; ++col) {
            // The origin is added in whole pixels before scaling: with originX -40, columns 0 to
            // 63 sample -40 to 23 times f.
            const PatternPoint p{static_cast<float>(originX + col) * f, static_cast<float>(originY + row) * f};
            const Rgba c = patternColour(*state, p, caches);
            // The innermost call runs first, so the order is r, g, b, a; changing it would change
            // the hashes.
            hash = fnv1a(fnv1a(fnv1a(fnv1a(hash, c.r), c.g), c.b), c.a);
        }
    return hash;
}

}  // namespace

TEST(PatternGolden, FieldsAtSeveralSettings)
{
    // The cases are initialised by position, so reordering these members would silently shift
    // values between settings.
    struct Case {
        std::int32_t shape, stripeKind, merge, zoom, complexity, seed, overlap, stripes, warping, softness, doublure,
            color, hue;
        int originX, originY;
        std::uint32_t hash;
    };
    // Together the cases draw every shape, stripe kind and merge rule, one to three layers,
    // negative coordinates and extreme slider values.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, 73, 27, 41, 23, 40, 98, 47, 0, 0, 0x8318d184u},
        {2, 2, 2, 20, 30, 5, 0, 100, 0, 0, 0, 100, 0, -40, -40, 0x3e836edau},
        {3, 3, 3, 40, 60, 2047, 100, 60, 100, 100, 100, 50, 100, 100, -20, 0x44128fafu},
        {4, 4, 4, 10, 100, -7, 50, 10, 70, 50, 20, 0, 25, -64, 32, 0x47469dc5u},
        {5, 1, 2, 5, 45, 1234, 30, 80, 20, 10, 70, 80, 60, 7, 9, 0xe1302fd8u},
        {6, 2, 3, 15, 51, 99, 90, 45, 55, 35, 55, 65, 85, -13, -200, 0xf74e1e6bu},
        {7, 3, 4, 0, 75, 777, 10, 35, 90, 75, 5, 90, 10, 300, 0, 0xdc80d060u},
        {7, 4, 1, 86, 20, 31, 73, 0, 41, 23, 40, 98, 47, 0, 0, 0x57b69dc5u},
    };
    for (const Case& c : cases) {
        // Settings that a case does not list keep their defaults, so a changed default can alter
        // the hashes too.
        Settings s = defaultSettings();
        s.shape = c.shape;
        s.stripeKind = c.stripeKind;
        s.merge = c.merge;
        s.zoom = c.zoom;
        s.complexity = c.complexity;
        s.randomSeed = c.seed;
        s.overlap = c.overlap;
        s.stripes = c.stripes;
        s.warping = c.warping;
        s.softness = c.softness;
        s.doublure = c.doublure;
        s.color = c.color;
        s.hue = c.hue;
        const std::uint32_t hash = fieldHash(s, c.originX, c.originY);
        EXPECT_EQ(hash, c.hash) << "shape " << c.shape << " kind " << c.stripeKind << " merge " << c.merge << ": 0x"
                                << std::hex << hash;
    }
}
