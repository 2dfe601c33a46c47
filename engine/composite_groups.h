// The composite row kernels are compiled in groups of a few glue modes, one file per group
// (composite_modes_FIRST_LAST.cpp over composite_group.inc), so that no file builds every mode for every
// target at once. Each entry gives the kernel of a mode of its group for the best target the processor
// offers, or nullptr when the mode has no vector form.
#pragma once

#include "glue/glue_simd.h"

GlueRowKernel compositeKernelOfModes1To4(int mode);
GlueRowKernel compositeKernelOfModes5To8(int mode);
GlueRowKernel compositeKernelOfModes9To12(int mode);
GlueRowKernel compositeKernelOfModes13To18(int mode);
GlueRowKernel compositeKernelOfModes19To26(int mode);
GlueRowKernel compositeKernelOfModes27To33(int mode);
GlueRowKernel compositeKernelOfModes34To37(int mode);
GlueRowKernel compositeKernelOfModes38To42(int mode);
GlueRowKernel compositeKernelOfModes43To48(int mode);
GlueRowKernel compositeKernelOfModes49To62(int mode);

struct CompositeGroup {
    int lastMode;
    GlueRowKernel (*kernelOf)(int mode);
};

// The groups in the order of their modes; each starts after the last mode of the one before.
inline constexpr CompositeGroup kCompositeGroups[] = {
    {4, compositeKernelOfModes1To4},    {8, compositeKernelOfModes5To8},    {12, compositeKernelOfModes9To12},
    {18, compositeKernelOfModes13To18}, {26, compositeKernelOfModes19To26}, {33, compositeKernelOfModes27To33},
    {37, compositeKernelOfModes34To37}, {42, compositeKernelOfModes38To42}, {48, compositeKernelOfModes43To48},
    {62, compositeKernelOfModes49To62},
};
