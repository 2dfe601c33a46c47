// The composite row kernels of glue modes 19 to 26.
#define PRISMATORIA_COMPOSITE_FIRST 19
#define PRISMATORIA_COMPOSITE_LAST 26
#define PRISMATORIA_COMPOSITE_ENTRY compositeKernelOfModes19To26
#define HWY_TARGET_INCLUDE "engine/composite_group.inc"
#include "engine/composite_group.inc"
