// The Settings fields of the bars and lists, by control identifier.
#include "dialog/control_fields.h"

#include "dialog/control_table.h"

static_assert(kDotControlCount == kMemoryDotCount, "one memory dot control per slot of the memory-dot map");

std::int32_t Settings::*controlField(int id)
{
    switch (id) {
    case kIdShapeList: return &Settings::shape;
    case kIdOverlapBar: return &Settings::overlap;
    case kIdSoftnessBar: return &Settings::softness;
    case kIdWarpingBar: return &Settings::warping;
    case kIdComplexityBar: return &Settings::complexity;
    case kIdZoomBar: return &Settings::zoom;
    case kIdColorBar: return &Settings::color;
    case kIdHueBar: return &Settings::hue;
    case kIdStripesBar: return &Settings::stripes;
    case kIdDoublureBar: return &Settings::doublure;
    case kIdStripeKindList: return &Settings::stripeKind;
    case kIdMergeList: return &Settings::merge;
    case kIdGlueList: return &Settings::glue;
    default: return nullptr;
    }
}
