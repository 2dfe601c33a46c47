// The composite row kernels of glue modes 5 to 8.
#define PRISMATORIA_COMPOSITE_FIRST 5
#define PRISMATORIA_COMPOSITE_LAST 8
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes5To8
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
