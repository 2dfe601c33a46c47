// The composite row kernels of glue modes 13 to 18.
#define PRISMATORIA_COMPOSITE_FIRST 13
#define PRISMATORIA_COMPOSITE_LAST 18
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes13To18
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
