// Host services over a FilterRecord filled by the test: rectangle forms, tile requests, format and
// availability tests, tile buffers and their fallback, the enumeration codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugin/host_services.h"
#include "plugin/scripting.h"
#include "plugin/selectors.h"
#include "settings/fourcc.h"

namespace {

// An RGB image of 8 bits whose filter rectangle starts away from zero, at row 10 and column 20, so
// that a mix-up of rows and columns or a forgotten corner shows in the results.
FilterRecord rgbRecord()
{
    FilterRecord fr{};
    fr.planes = 3;
    fr.imageMode = plugInModeRGBColor;
    fr.depth = 8;
    fr.filterRect = {10, 20, 110, 220};
    return fr;
}

ParameterBlock blockWith(std::int32_t scale, std::int32_t originX, std::int32_t originY)
{
    ParameterBlock pb{};
    pb.previewScale = scale;
    pb.viewOriginX = originX;
    pb.viewOriginY = originY;
    return pb;
}

// The first character ends up in the highest byte: "PSP8" becomes 0x50535038. The text must have
// at least four characters.
std::uint32_t codeOf(const char* text)
{
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(text[i]);
    return code;
}

// Both host forms are brought to PixelRect, so one set of expected values serves the 16-bit and
// the 32-bit fields.
PixelRect rectOf(const Rect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}
PixelRect rectOf(const VRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// Buffer procedures that count their calls and can be told to fail.
struct BufferHost {
    // The blocks stay in memory until this object goes; a free is only counted. Growing the outer
    // vector moves the inner ones without moving their bytes, so pointers already handed out by a
    // lock stay good.
    int allocations = 0, locks = 0, unlocks = 0, frees = 0;
    bool failAllocate = false;
    std::vector<std::vector<char>> blocks;
};
// The buffer procedures are plain functions without a context argument, so they find their
// counters here. It must point at a live BufferHost before any of them that counts is called.
BufferHost* gBuffers = nullptr;

OSErr testAllocate(int32 size, BufferID* id)
{
    ++gBuffers->allocations;
    if (gBuffers->failAllocate)
        return memFullErr;
    // Filled with 'x' so that host memory never looks like the zeroed platform memory. The ID is
    // the number of blocks after the push, so the first is 1 and no ID is null, which the tile
    // test relies on when it looks at hostBuffer.
    gBuffers->blocks.emplace_back(size, 'x');
    *id = reinterpret_cast<BufferID>(gBuffers->blocks.size());
    return noErr;
}
Ptr testLockBuffer(BufferID id, Boolean)
{
    ++gBuffers->locks;
    // IDs count from 1 and blocks from 0, hence the step back by one.
    return gBuffers->blocks[reinterpret_cast<std::size_t>(id) - 1].data();
}
void testUnlockBuffer(BufferID)
{
    ++gBuffers->unlocks;
}
void testFreeBuffer(BufferID)
{
    ++gBuffers->frees;
}
int32 testSpace()
{
    return 1 << 20;
}

BufferProcs bufferProcs(int16 version, int16 count)
{
    return {version, count, testAllocate, testLockBuffer, testUnlockBuffer, testFreeBuffer, testSpace, nullptr};
}

// The handle procedures do no work, since the test asks only whether a table holding them is
// accepted.
Handle testNewHandle(int32)
{
    return nullptr;
}
void testDisposeHandle(Handle) {}
int32 testGetSize(Handle)
{
    return 0;
}
OSErr testSetSize(Handle, int32)
{
    return noErr;
}
Ptr testLockHandle(Handle, Boolean)
{
    return nullptr;
}
void testUnlockHandle(Handle) {}

}  // namespace

TEST(HostRectangles, ReadAndWriteTheFormTheBigDocumentFlagChooses)
{
    for (bool use32 : {false, true}) {
        FilterRecord fr = rgbRecord();
        BigDocumentStruct big{};
        big.PluginUsing32BitCoordinates = use32;
        // Both far edges exceed 32767, so they could not have come through a 16-bit field.
        big.filterRect32 = {0, 0, 70000, 40000};
        big.floatCoord32 = {3, 4};
        fr.floatCoord = {1, 2};
        fr.bigDocumentData = &big;

        const PixelRect filter = getFilterRect(fr);
        EXPECT_EQ(filter, (use32 ? PixelRect{0, 0, 70000, 40000} : PixelRect{10, 20, 110, 220}));
        // The vertical part comes first in both forms, so 3 is from the 32-bit point and 1 from
        // the 16-bit one.
        EXPECT_EQ(getFloatCoord(fr).v, use32 ? 3 : 1);

        // Of these edges only -5 fits into 16 bits. The other three each become 32767, so in the
        // short form left and right meet and the rectangle has no width.
        const PixelRect wide{-5, 40000, 70000, 50000};
        setInRect(fr, wide);
        setOutRect(fr, {1, 2, 3, 4});
        setMaskRect(fr, {5, 6, 7, 8});
        if (use32) {
            EXPECT_EQ(rectOf(big.inRect32), wide);
            // A setter writes the chosen form only. Writing both would put a clamped copy beside
            // the true one.
            EXPECT_EQ(rectOf(fr.inRect), PixelRect{}) << "the 16-bit form stays as it was";
        } else {
            EXPECT_EQ(rectOf(fr.inRect), (PixelRect{-5, 32767, 32767, 32767})) << "clamped to 16 bits";
            EXPECT_EQ(rectOf(big.inRect32), PixelRect{});
        }
        // The getters must read the same form the setters wrote, whichever way the flag stands.
        EXPECT_EQ(getOutRect(fr), (PixelRect{1, 2, 3, 4}));
        EXPECT_EQ(getMaskRect(fr), (PixelRect{5, 6, 7, 8}));
    }
    // With no big-document record at all, the 16-bit fields are the ones in use.
    FilterRecord noBig = rgbRecord();
    EXPECT_FALSE(uses32BitCoordinates(noBig));
}

// The tile is given in reduced pixels, and the shift is divided by the scale before it is added.
// The origin and the float offset are divided separately: in the third case the rows give 5 / 3 +
// 7 / 3 = 1 + 2 = 3, while (5 + 7) / 3 would give 4.
TEST(HostRequests, ReducedRequestShiftsByOriginAndFloatOverScale)
{
    struct Case {
        bool use32;
        VPoint floatCoord;
        PixelRect expected;
    } cases[] = {
        {false, {0, 0}, {1, 2, 11, 12}},  // 7 / 3 = 2 columns, 5 / 3 = 1 row
        {true, {0, 0}, {1, 2, 11, 12}},
        {false, {7, 10}, {3, 5, 13, 15}},  // plus 7 / 3 = 2 rows and 10 / 3 = 3 columns of the float offset
    };
    for (const Case& c : cases) {
        FilterRecord fr = rgbRecord();
        BigDocumentStruct big{};
        big.PluginUsing32BitCoordinates = c.use32;
        big.floatCoord32 = c.floatCoord;
        fr.floatCoord = {int16(c.floatCoord.v), int16(c.floatCoord.h)};
        fr.bigDocumentData = &big;
        fr.haveMask = true;
        // The automatic mask and the dummy planes start with values the request must clear, so the
        // zeros checked below are not just left over from an empty record.
        fr.autoMask = true;
        fr.inPreDummyPlanes = fr.outPostDummyPlanes = 2;
        setHostRequest(fr, blockWith(3, 7, 5), {0, 0, 10, 10});

        EXPECT_EQ(getInRect(fr), c.expected);
        EXPECT_EQ(getOutRect(fr), c.expected);
        EXPECT_EQ(getMaskRect(fr), c.expected);
        // Rates are fixed-point numbers with 16 fraction bits, so a scale of 3 is 3 * 65536 =
        // 196608.
        EXPECT_EQ(fr.inputRate, 3 * 65536);
        EXPECT_EQ(fr.maskRate, 3 * 65536);
        EXPECT_EQ(fr.inLoPlane, 0);
        // The plane numbers are inclusive: three planes are 0 to 2.
        EXPECT_EQ(fr.inHiPlane, 2);
        EXPECT_EQ(fr.outLoPlane, 0);
        EXPECT_EQ(fr.outHiPlane, 2);
        EXPECT_EQ(fr.inputPadding, -1);
        EXPECT_EQ(fr.outputPadding, -1);
        EXPECT_EQ(fr.maskPadding, -1);
        EXPECT_EQ(fr.inPreDummyPlanes, 0);
        EXPECT_EQ(fr.outPostDummyPlanes, 0);
        EXPECT_FALSE(fr.autoMask);
    }
}

TEST(HostRequests, WithoutAMaskTheMaskRectangleIsLeftOrPointsAtTheCorner)
{
    FilterRecord fr = rgbRecord();
    fr.haveMask = false;
    // An odd value that no request would produce, so the test can tell a rectangle left alone from
    // one written anew.
    fr.maskRect = {9, 9, 9, 9};
    setHostRequest(fr, blockWith(1, 0, 0), {0, 0, 16, 16});
    EXPECT_EQ(rectOf(fr.maskRect), (PixelRect{9, 9, 9, 9}));
    EXPECT_EQ(getInRect(fr), (PixelRect{0, 0, 16, 16}));
    EXPECT_EQ(fr.inputRate, 65536);

    // Here the rectangle is taken as it is, with no shift by an origin, and the scale goes only
    // into the rate. Without a mask this call does write the mask rectangle, unlike
    // setHostRequest.
    prepareHostRequest(fr, {10, 20, 60, 80}, 2);
    EXPECT_EQ(getInRect(fr), (PixelRect{10, 20, 60, 80}));
    EXPECT_EQ(getOutRect(fr), (PixelRect{10, 20, 60, 80}));
    EXPECT_EQ(getMaskRect(fr), (PixelRect{10, 20, 11, 21})) << "1 x 1 at the filter rectangle's corner";
    EXPECT_EQ(fr.inputRate, 2 * 65536);

    fr.haveMask = true;
    prepareHostRequest(fr, {10, 20, 60, 80}, 1);
    EXPECT_EQ(getMaskRect(fr), (PixelRect{10, 20, 60, 80}));

    // The mask shrinks to one pixel even though the record now has a mask, and the output shrinks
    // with it.
    requestNothing(fr);
    EXPECT_EQ(getInRect(fr), (PixelRect{10, 20, 60, 80})) << "input stays requested";
    EXPECT_EQ(getOutRect(fr), (PixelRect{10, 20, 11, 21}));
    EXPECT_EQ(getMaskRect(fr), (PixelRect{10, 20, 11, 21}));

    // This differs from requestNothing, which still leaves one pixel: here all three rectangles,
    // the input too, become empty.
    clearRequests(fr);
    for (const PixelRect& r : {getInRect(fr), getOutRect(fr), getMaskRect(fr)})
        EXPECT_EQ(r, PixelRect{});
}

TEST(HostFormat, DepthGreyAndTransparencyTests)
{
    // Mode and depth are judged together: RGB48 at depth 8 is none of the three, but plain RGB at
    // depth 1 counts as 8-bit and at depth 32 as 32-bit. CMYK at depth 8 is not taken as 8-bit
    // either. In these rows transparency is true for filter cases 4 and 5 alone.
    struct Case {
        int16 mode;
        int32 depth;
        int16 planes;
        int16 filterCase;
        bool is8, is16, is32, grey, transparency;
    } cases[] = {
        {plugInModeRGBColor, 8, 3, 1, true, false, false, false, false},
        {plugInModeGrayScale, 8, 2, 4, true, false, false, true, true},  // grey with transparency
        {plugInModeGrayScale, 8, 1, 2, true, false, false, true, false},
        {plugInModeRGBColor, 8, 4, 5, true, false, false, false, true},
        {plugInModeRGB48, 16, 3, 1, false, true, false, false, false},
        {plugInModeGray16, 16, 1, 1, false, true, false, true, false},
        {plugInModeRGB48, 8, 3, 1, false, false, false, false, false},  // a mode and depth that disagree
        {plugInModeRGB96, 32, 4, 4, false, false, true, false, true},
        {plugInModeGray32, 32, 1, 6, false, false, true, true, false},
        {plugInModeRGBColor, 32, 3, 1, false, false, true, false, false},
        {plugInModeRGBColor, 1, 3, 3, true, false, false, false, false},
        {plugInModeCMYKColor, 8, 4, 1, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        FilterRecord fr{};
        fr.imageMode = c.mode;
        fr.depth = c.depth;
        fr.planes = c.planes;
        fr.filterCase = c.filterCase;
        EXPECT_EQ(hostIs8Bit(fr), c.is8) << c.mode << "/" << c.depth;
        EXPECT_EQ(hostIs16Bit(fr), c.is16) << c.mode << "/" << c.depth;
        EXPECT_EQ(hostIs32Bit(fr), c.is32) << c.mode << "/" << c.depth;
        EXPECT_EQ(isGreyscaleHost(fr), c.grey) << c.mode << "/" << c.planes;
        EXPECT_EQ(hasEditableTransparency(fr), c.transparency) << c.filterCase;
    }
}

TEST(HostFormat, EightBitModesForThePreview)
{
    // Modes 0 to 9 stand for themselves, and 10 to 17 fall back to one of those: 11 and 16 both
    // give 3, and 10 and 17 both give 1. A number beyond the table, such as 42, comes back
    // unchanged.
    const std::int32_t expected[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 3, 9, 4, 7, 8, 3, 1};
    for (std::int32_t mode = 0; mode < 18; ++mode)
        EXPECT_EQ(eightBitModeOf(mode), expected[mode]) << mode;
    EXPECT_EQ(eightBitModeOf(42), 42);
}

TEST(HostFormat, PreviewAndHostSignature)
{
    FilterRecord fr{};
    EXPECT_FALSE(hostCanPreview(fr));
    // The plus sign turns the lambda into a plain function pointer, which is what the record's
    // field holds.
    fr.advanceState = +[]() -> OSErr { return noErr; };
    EXPECT_FALSE(hostCanPreview(fr)) << "displayPixels missing";
    fr.displayPixels = +[](const PSPixelMap*, const VRect*, int32, int32, void*) -> OSErr { return noErr; };
    EXPECT_TRUE(hostCanPreview(fr));
    EXPECT_FALSE(hostSupportsReducedPreview(fr));
    fr.samplingSupport = 1;
    EXPECT_TRUE(hostSupportsReducedPreview(fr));
    // Reduced previews need the ordinary preview procedures as well, so the sampling flag by
    // itself is not enough.
    fr.advanceState = nullptr;
    EXPECT_FALSE(hostSupportsReducedPreview(fr));

    for (auto [sig, psp] : {std::pair{"PSP8", true}, {"PSP9", true}, {"8BIM", false}, {"PSP7", false}}) {
        fr.hostSig = codeOf(sig);
        EXPECT_EQ(isPspHost(fr), psp) << sig;
    }
}

// The version must match exactly, while the entry count is a minimum: a buffer table passes at
// version 2 with 6 or 7 entries, a handle table at version 1 with 8 or 9. A required procedure
// that is null refuses the table even when both numbers are right.
TEST(HostMemory, ProcedureTablesAreUsableOnlyAtTheirVersionAndCount)
{
    FilterRecord fr{};
    EXPECT_FALSE(bufferProcsUsable(fr));
    EXPECT_FALSE(handleProcsUsable(fr));

    struct BufferCase {
        int16 version, count;
        bool missingSpace;
        bool usable;
    } bufferCases[] = {
        {2, 6, false, true},  {2, 7, false, true},  {3, 6, false, false},
        {1, 6, false, false}, {2, 5, false, false}, {2, 6, true, false},
    };
    for (const BufferCase& c : bufferCases) {
        BufferProcs procs = bufferProcs(c.version, c.count);
        if (c.missingSpace)
            procs.spaceProc = nullptr;
        fr.bufferProcs = &procs;
        EXPECT_EQ(bufferProcsUsable(fr), c.usable) << c.version << "/" << c.count;
    }

    struct HandleCase {
        int16 version, count;
        bool missingSetSize;
        bool usable;
    } handleCases[] = {
        {1, 8, false, true}, {1, 9, false, true}, {2, 8, false, false}, {1, 7, false, false}, {1, 8, true, false},
    };
    for (const HandleCase& c : handleCases) {
        // The last two entries are null in every case, the accepted ones included, so they are not
        // required.
        HandleProcs procs{c.version,      c.count,
                          testNewHandle,  testDisposeHandle,
                          testGetSize,    c.missingSetSize ? nullptr : testSetSize,
                          testLockHandle, testUnlockHandle,
                          nullptr,        nullptr};
        fr.handleProcs = &procs;
        EXPECT_EQ(handleProcsUsable(fr), c.usable) << c.version << "/" << c.count;
    }
}

TEST(HostMemory, TileBuffersComeFromTheHostOrFromZeroedPlatformMemory)
{
    struct Case {
        int16 version;
        bool failAllocate;
        bool fromHost;
    } cases[] = {
        {2, false, true},
        {3, false, false},  // a newer table version is not trusted
        {2, true, false},   // the host refuses, so platform memory serves
    };
    for (const Case& c : cases) {
        BufferHost host;
        host.failAllocate = c.failAllocate;
        // Set before the first allocation, because the test procedures go through it without a
        // check, and cleared at the end of the round because the host is local to the loop.
        gBuffers = &host;
        FilterRecord fr{};
        BufferProcs procs = bufferProcs(c.version, 6);
        fr.bufferProcs = &procs;

        TileBuffer buffer = allocateTileBuffer(fr, 4096);
        ASSERT_NE(buffer.pointer, nullptr);
        EXPECT_EQ(buffer.hostBuffer != nullptr, c.fromHost) << c.version;
        if (!c.fromHost) {
            const auto* bytes = static_cast<const unsigned char*>(buffer.pointer);
            // Zeroing is promised for platform memory only; the test host hands out blocks full of
            // 'x'.
            EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](unsigned char b) { return b == 0; }));
        }
        // Writes the whole size asked for, so a block that is too short can show up under a memory
        // checker.
        std::memset(buffer.pointer, 1, 4096);
        // The buffer says which way it came, so the release can give it back the same way. Its
        // pointer is null afterwards.
        releaseTileBuffer(fr, buffer);
        EXPECT_EQ(buffer.pointer, nullptr);
        // At version 2 the host is asked once, even when it refuses. At version 3 its procedures
        // are not called at all.
        EXPECT_EQ(host.allocations, c.version == 2 ? 1 : 0);
        EXPECT_EQ(host.unlocks, c.fromHost ? 1 : 0);
        EXPECT_EQ(host.frees, c.fromHost ? 1 : 0);
        gBuffers = nullptr;
    }
}

TEST(HostPrepare, MaxSpaceLimitAndAnnouncedBufferSpace)
{
    // Each side is capped at 256 before the product is taken: 1000 x 600 counts as 256 x 256,
    // while 100 x 50 stays as it is and gives 2 * 100 * 50 * 4 = 40000. A negative side gives 0.
    EXPECT_EQ(maxSpaceLimit(1000, 600, 3), 2 * 256 * 256 * 3);
    EXPECT_EQ(maxSpaceLimit(100, 50, 4), 2 * 100 * 50 * 4);
    EXPECT_EQ(maxSpaceLimit(-5, 50, 4), 0);
    // The larger of two row sizes counts. For 1000 x 600 they are 3 * 1000 + 2184 = 5184 and 2 *
    // 604 = 1208, so the result is 16 * 5184 + 1032 = 83976.
    EXPECT_EQ(announcedBufferSpace(1000, 600), 16 * 5184 + 1032);   // 3 * W + 2184 is larger
    EXPECT_EQ(announcedBufferSpace(100, 5000), 16 * 10008 + 1032);  // 2 * (H + 4) is larger
    EXPECT_EQ(announcedBufferSpace(0, 0), 16 * 2184 + 1032);
    EXPECT_EQ(announcedBufferSpace(INT32_MAX, INT32_MAX), INT32_MAX) << "saturates instead of overflowing";
}

TEST(ScriptingCodes, EnumerationCodesAndNumbers)
{
    // The arrays have five characters to hold four letters and the terminator.
    struct Case {
        const char type[5];
        const char code[5];
        bool found;
        std::int32_t number;
    } cases[] = {
        {"GLty", "GL01", true, 1},  {"GLty", "GL62", true, 62}, {"GLty", "GL26", true, 26}, {"GLty", "GL63", false, 0},
        {"GLty", "GL00", false, 0}, {"GLty", "Hs01", false, 0}, {"Hsty", "Hs01", true, 1},  {"Hsty", "Hs07", true, 7},
        {"Hsty", "Hs08", false, 0}, {"Htty", "Ht04", true, 4},  {"Htty", "Ht05", false, 0}, {"long", "GL01", false, 0},
    };
    for (const Case& c : cases) {
        // The type and the code's letters have to agree: Hs01 is unknown under GLty but is number
        // 1 under Hsty. The number is the two decimal digits of the code, from 1 up to 62, 7 or 4
        // by type, and it is 0 when nothing is found.
        const EnumLookup lookup = enumToIndex(fourCC(c.type), fourCC(c.code));
        EXPECT_EQ(lookup.found, c.found) << c.type << " " << c.code;
        EXPECT_EQ(lookup.number, c.number) << c.type << " " << c.code;
        if (c.found) {
            EXPECT_EQ(indexToEnum(fourCC(c.type), c.number), fourCC(c.code));
        }
    }
    // The way back has no found flag. A number out of range or an unknown type gives the code
    // "<NO>" instead.
    for (auto [type, number] : {std::pair{"GLty", 0}, {"GLty", 63}, {"Hsty", 8}, {"Htty", -1}, {"Hstx", 1}})
        EXPECT_EQ(fourCCText(indexToEnum(codeOf(type), number)), "<NO>") << type << " " << number;
    // A zero closes the key list, so code that walks it can stop there without knowing its length.
    EXPECT_EQ(kDescriptorKeys.back(), 0u);
    EXPECT_EQ(fourCCText(kDescriptorKeys[0]), "GLUE");
    EXPECT_EQ(fourCCText(kDescriptorKeys[13]), "0014");
}
