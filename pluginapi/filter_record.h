// The records the host passes to PluginMain (FilterRecord, AboutRecord) and the display and big-document
// records they point to. Our own layout; the field names are the interface's.
#pragma once
#include <cstdint>

#include "pluginapi/basics.h"
#include "pluginapi/procs.h"

extern "C" {

using TestAbortProc = Boolean (*)();
using ProgressProc = void (*)(int32 done, int32 total);
using AdvanceStateProc = OSErr (*)();

// A drawing surface owned by the dialog, standing in for a device context: RGBA8 pixels, row by row.
struct PIDrawingSurface {
    uint8* pixels;
    int32 width;
    int32 height;
    int32 rowBytes;
};

inline constexpr int32 kCurrentPixelMapVersion = 1;

// An 8-bit pixel map that displayPixels draws: samples at baseAddr + row * rowBytes + col * colBytes
// + plane * planeBytes, relative to bounds.top/left (colBytes 1 and planeBytes = rows * rowBytes for planar
// data, colBytes = planes and planeBytes 1 for interleaved data).
struct PSPixelMap {
    int32 version;
    VRect bounds;
    int32 imageMode;  // 1 greyscale (one plane) or 3 RGB (three planes)
    int32 rowBytes;
    int32 colBytes;
    int32 planeBytes;
    void* baseAddr;
};

// Draws srcRect of source with its top-left corner at (dstRow, dstCol) of the surface platformContext
// (a PIDrawingSurface); pixels outside the surface are clipped.
using DisplayPixelsProc = OSErr (*)(const PSPixelMap* source, const VRect* srcRect, int32 dstRow, int32 dstCol,
                                    void* platformContext);

// The 32-bit forms of the rectangles, for images larger than 16-bit coordinates reach.
struct BigDocumentStruct {
    int32 PluginUsing32BitCoordinates;  // set by the host when the module reads and writes the 32-bit forms
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
};

// The host's window: the parent of the module's main dialog, 0 when there is none.
struct PlatformData {
    std::intptr_t hwnd;
};

struct FilterRecord {
    int32 serialNumber;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    Handle parameters;  // the host-held ParameterBlock

    Point imageSize;
    int16 planes;
    Rect filterRect;

    int32 maxSpace;     // bytes the host is willing to hold for one request; the module may lower it
    int32 bufferSpace;  // bytes the module needs for itself beyond the requests

    // The request made before each advanceState.
    Rect inRect;
    int16 inLoPlane;
    int16 inHiPlane;
    Rect outRect;
    int16 outLoPlane;
    int16 outHiPlane;
    Rect maskRect;

    // The delivered pixels: planes inLoPlane..inHiPlane interleaved, rows inRowBytes apart.
    void* inData;
    int32 inRowBytes;
    void* outData;
    int32 outRowBytes;
    void* maskData;
    int32 maskRowBytes;

    Boolean isFloating;
    Boolean haveMask;
    Boolean autoMask;

    OSType hostSig;
    int16 imageMode;
    Fixed imageHRes;
    Fixed imageVRes;
    Point floatCoord;
    Point wholeSize;

    PlatformData* platformData;
    BufferProcs* bufferProcs;
    DisplayPixelsProc displayPixels;
    HandleProcs* handleProcs;

    Boolean supportsDummyChannels;
    Boolean supportsAlternateLayouts;
    int16 wantLayout;
    int16 filterCase;
    int16 dummyPlaneValue;

    AdvanceStateProc advanceState;

    Boolean supportsAbsolute;
    Boolean wantsAbsolute;
    Boolean cannotUndo;
    Boolean supportsPadding;
    int16 inputPadding;  // -1: replicate the edge pixels for parts of a request outside the image
    int16 outputPadding;
    int16 maskPadding;
    char samplingSupport;  // 0: the host cannot deliver reduced-resolution data
    Fixed inputRate;       // 16.16: the host delivers every n-th pixel in each direction
    Fixed maskRate;

    int16 inLayerPlanes;  // colour planes before the transparency plane
    int16 inTransparencyMask;
    int16 inLayerMasks;
    int16 inInvertedLayerMasks;
    int16 inNonLayerPlanes;
    int16 outLayerPlanes;
    int16 outTransparencyMask;
    int16 outLayerMasks;
    int16 outInvertedLayerMasks;
    int16 outNonLayerPlanes;

    int16 inPreDummyPlanes;
    int16 inPostDummyPlanes;
    int16 outPreDummyPlanes;
    int16 outPostDummyPlanes;

    int32 inColumnBytes;
    int32 inPlaneBytes;
    int32 outColumnBytes;
    int32 outPlaneBytes;

    PIDescriptorParameters* descriptorParameters;
    SPBasicSuite* sSPBasic;
    void* plugInRef;

    int32 depth;  // bits per sample: 8, 16 or 32

    Handle iCCprofileData;
    int32 iCCprofileSize;
    int32 canUseICCProfiles;

    BigDocumentStruct* bigDocumentData;

    // Where a module that answers errReportString puts its reason as a length-prefixed text; null when the
    // host offers no such place.
    Str255* errorString;
};

using FilterRecordPtr = FilterRecord*;

// Passed with the About selector in place of the FilterRecord; sSPBasic is its second field.
struct AboutRecord {
    PlatformData* platformData;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
};

using AboutRecordPtr = AboutRecord*;

// The module's entry point: selector, record (AboutRecord or FilterRecord), the host's slot for the module's
// own handle, and the result code the host reads after the call.
using PluginMainProc = void (*)(int16 selector, void* pluginParamBlock, std::intptr_t* data, int16* result);

}  // extern "C"
