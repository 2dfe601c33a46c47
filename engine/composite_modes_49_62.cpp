// The composite row kernels of glue modes 49 to 62.
#define PRISMATORIA_COMPOSITE_FIRST 49
#define PRISMATORIA_COMPOSITE_LAST 62
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes49To62
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
