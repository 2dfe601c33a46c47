// Basic types, numbers and codes of the filter plug-in interface, as the module and the host share them.
// Our own declarations, written from what the module and the host need; laid out as we choose.
#pragma once
#include <cstdint>

using int8 = std::int8_t;
using uint8 = std::uint8_t;
// A length-prefixed text: the first byte counts the bytes that follow (at most 255).
using Str255 = std::uint8_t[256];
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;

using Boolean = unsigned char;  // 0 false, anything else true
using OSErr = int16;            // result codes
using OSType = uint32;          // a four-character code, first character most significant
using Fixed = int32;            // 16.16 fixed point
using Ptr = char*;

// A movable memory block owned by the host, created and reached only through HandleProcs.
struct PIHandleRecord;
using Handle = PIHandleRecord*;

// The host's suite access; the module only keeps the pointer for the duration of a call.
struct SPBasicSuite;

// 16-bit rectangle and point (bottom and right exclusive).
struct Rect {
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

struct Point {
    int16 v;
    int16 h;
};

// 32-bit rectangle and point, used by the big-document record and by displayPixels.
struct VRect {
    int32 top;
    int32 left;
    int32 bottom;
    int32 right;
};

struct VPoint {
    int32 v;
    int32 h;
};

// Selectors passed to PluginMain.
enum : int16 {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

// Result codes. 1 and 3 are the module's own: refusal to run, and no working memory.
enum : OSErr {
    noErr = 0,
    kResultRefused = 1,
    kResultNoWorkingMemory = 3,
    readErr = -19,
    writErr = -20,
    paramErr = -50,
    memFullErr = -108,
    nilHandleErr = -109,
    userCanceledErr = -128,
    errMissingParameter = -1715,
    filterBadParameters = -30100,
    filterBadMode = -30101,
    errPlugInHostInsufficient = -30900,
    errReportString = -30904,  // the module put a one-line reason into FilterRecord errorString
};

// Image modes (FilterRecord imageMode).
enum : int16 {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeLab48 = 12,
    plugInModeCMYK64 = 13,
    plugInModeDeepMultichannel = 14,
    plugInModeDuotone16 = 15,
    plugInModeRGB96 = 16,
    plugInModeGray32 = 17,
};

// Filter cases (FilterRecord filterCase), numbered as the property list's fici entries.
enum : int16 {
    filterCaseUnsupported = -1,
    filterCaseFlatImageNoSelection = 1,
    filterCaseFlatImageWithSelection = 2,
    filterCaseFloatingSelection = 3,
    filterCaseEditableTransparencyNoSelection = 4,
    filterCaseEditableTransparencyWithSelection = 5,
    filterCaseProtectedTransparencyNoSelection = 6,
    filterCaseProtectedTransparencyWithSelection = 7,
};
inline constexpr int kFilterCaseCount = 7;

// Scripting play modes (PIDescriptorParameters playInfo).
enum : int16 {
    plugInDialogDontDisplay = 0,
    plugInDialogDisplay = 1,
    plugInDialogSilent = 2,
};

// Scripting record modes (PIDescriptorParameters recordInfo).
enum : int16 {
    plugInDialogOptional = 0,
    plugInDialogRequired = 1,
    plugInDialogNone = 2,
};
