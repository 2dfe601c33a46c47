// The choice of a glue mode's SIMD composite row kernel among the groups that compile them.
#include "engine/composite_simd.h"

#include "engine/composite_groups.h"
#include "resources/glue_modes.h"

GlueRowKernel glueRowKernelFor(int mode)
{
    // Any number outside 1..62 behaves as "normal".
    if (mode < 1 || mode > kGlueModeCount)
        mode = 1;
    for (const CompositeGroup& group : kCompositeGroups)
        if (mode <= group.lastMode)
            return group.kernelOf(mode);
    return nullptr;
}
