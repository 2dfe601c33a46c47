// The composite row kernels of glue modes 9 to 12.
#define PRISMATORIA_COMPOSITE_FIRST 9
#define PRISMATORIA_COMPOSITE_LAST 12
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes9To12
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
