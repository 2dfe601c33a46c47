// The composite row kernels of glue modes 34 to 37.
#define PRISMATORIA_COMPOSITE_FIRST 34
#define PRISMATORIA_COMPOSITE_LAST 37
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes34To37
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
