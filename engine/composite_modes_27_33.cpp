// The composite row kernels of glue modes 27 to 33.
#define PRISMATORIA_COMPOSITE_FIRST 27
#define PRISMATORIA_COMPOSITE_LAST 33
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes27To33
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
