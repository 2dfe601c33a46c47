// The composite row kernels of glue modes 1 to 4.
#define PRISMATORIA_COMPOSITE_FIRST 1
#define PRISMATORIA_COMPOSITE_LAST 4
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes1To4
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
