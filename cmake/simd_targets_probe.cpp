// Prints the Highway targets that a build for this machine alone leaves out: every target of the default
// set except the best one this processor runs, the static target and the scalar fallbacks, as a mask for
// HWY_DISABLED_TARGETS.
#include <cstdint>
#include <cstdio>

#include "hwy/highway.h"
#include "hwy/targets.h"

int main()
{
    const std::int64_t fallbacks = HWY_EMU128 | HWY_SCALAR | HWY_STATIC_TARGET;
    const std::int64_t candidates = hwy::SupportedTargets() & HWY_TARGETS & ~fallbacks;
    const std::int64_t best = candidates & -candidates;  // better targets have lower bits
    const std::int64_t keep = best | fallbacks;
    std::printf("0x%llxLL", static_cast<unsigned long long>(HWY_TARGETS & ~keep));
    return 0;
}
