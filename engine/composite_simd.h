// The composite of 8-bit and 16-bit interleaved host rows and of colour preview rows for the fixed-point glue
// modes in SIMD lanes (Highway, dispatched at run time); bit for bit what the scalar glue and compositePixel
// store.
#pragma once

#include "glue/glue_simd.h"

// The row kernel of a mode for the best SIMD target the processor offers; nullptr when the mode has no
// vector form (the floating-point families and the modes that divide) or the target has one lane.
GlueRowKernel glueRowKernelFor(int mode);
