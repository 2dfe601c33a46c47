// The composite row kernels of glue modes 38 to 42.
#define PRISMATORIA_COMPOSITE_FIRST 38
#define PRISMATORIA_COMPOSITE_LAST 42
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes38To42
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
