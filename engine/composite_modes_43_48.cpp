// The composite row kernels of glue modes 43 to 48.
#define PRISMATORIA_COMPOSITE_FIRST 43
#define PRISMATORIA_COMPOSITE_LAST 48
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes43To48
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
