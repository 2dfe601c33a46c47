// What the host reads from a module: its resource table, its enable rules and the refusal of images.
#include <gtest/gtest.h>

#include "hostkit/errors.h"
#include "hostkit/image.h"
#include "hostkit/module.h"
#include "hostkit/run.h"

namespace {

// Property lists and resource tables are built in memory and given to hostkit, so no module file
// is loaded. Enable rules are first evaluated alone for a given mode and depth, then as the source
// of a module's accepted modes, which in turn decide whether an image is refused. The last test
// encodes a property list and a terminology, decodes them through a resource table, and then
// spoils the table in several ways. Refusals are expected as HostError.
const std::string kRule1 = "in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode) ";
// Accepts what the first rule does and adds Gray32Mode and RGB96Mode. The nested brackets and
// uneven spaces also have to get through the parser.
const std::string kRule2 =
    "( in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode, Gray32Mode, RGB96Mode) ) && "
    "(PSHOP_ImageMode !=  MultichannelMode) ";

TEST(EnableRules, EvaluateForEachMode)
{
    // An empty expected value means the rule cannot be evaluated, which is not the same as false.
    // The last three cases show it: a bracket left open, an unknown mode name, and two terms with
    // no operator between them.
    struct Case {
        std::string rule;
        int mode;
        std::optional<bool> expected;
    } cases[] = {
        {kRule1, plugInModeRGBColor, true},
        {kRule1, plugInModeRGB96, false},
        {kRule1, plugInModeCMYKColor, false},
        {kRule2, plugInModeGray32, true},
        {kRule2, plugInModeMultichannel, false},
        {"PSHOP_ImageDepth == 16 || PSHOP_ImageMode == BitmapMode", plugInModeGray16, true},
        {"PSHOP_ImageDepth == 16 || PSHOP_ImageMode == BitmapMode", plugInModeRGBColor, false},
        {"!(PSHOP_ImageMode == RGBMode)", plugInModeRGBColor, false},
        {"PSHOP_ImageDepth >= 16 && !PSHOP_HasSelection", plugInModeRGB96, true},
        {"in (PSHOP_ImageMode, RGBMode", plugInModeRGBColor, std::nullopt},
        {"PSHOP_ImageMode == PurpleMode", plugInModeRGBColor, std::nullopt},
        {"RGBMode RGBMode", plugInModeRGBColor, std::nullopt},
    };
    for (const Case& c : cases) {
        // The depth follows from the mode so that the two agree: RGB96 is mode 16 and gets 32,
        // which is why the rule asking for a depth of at least 16 holds for it.
        const int depth = c.mode == plugInModeGray16 ? 16 : c.mode >= 16 ? 32 : 8;
        EXPECT_EQ(hostkit::evaluateEnableRule(c.rule, c.mode, depth, false), c.expected)
            << c.rule << " mode " << c.mode;
    }
}

// Gives a filter that accepts two modes by its mask, with no rules and no terminology; each test
// then changes only what it is about.
PIPropertyListInfo filterInfo()
{
    PIPropertyListInfo info;
    info.kind = kFilterKind;
    info.name = "Test...";
    info.entryPoint = "PluginMain";
    info.modeMask = (1u << plugInModeGrayScale) | (1u << plugInModeRGBColor);
    for (PIFilterCaseInfo& c : info.filterCases)
        c = PIFilterCaseInfo{2, 1, 3, 0};
    return info;
}

TEST(ModuleInfo, ModesComeFromTheRulesOrElseTheMask)
{
    PIPropertyListInfo info = filterInfo();
    // Without rules the mask decides: bits 1 and 3 are set, so modes 1 and 3 are accepted.
    EXPECT_EQ(hostkit::acceptedModes(info), (std::vector<int>{1, 3}));
    info.enableRules = {kRule1, kRule2};
    // Modes 16 and 17 appear in the second rule alone, so a mode need not satisfy both rules.
    // Modes outside the mask are accepted too, since the rules take its place.
    EXPECT_EQ(hostkit::acceptedModes(info), (std::vector<int>{1, 3, 10, 11, 16, 17}));

    hostkit::ModuleInfo module;
    module.properties = info;
    hostkit::HostImage cmyk = hostkit::makeImage(2, 2, 4, false, 8);
    try {
        hostkit::checkImageAccepted(module, cmyk, false, "in.tif");
        // ADD_FAILURE does not end the test, so the transparency checks below still run.
        ADD_FAILURE() << "a CMYK image was accepted";
    } catch (const hostkit::HostError& e) {
        EXPECT_EQ(e.where(), "in.tif");
        EXPECT_NE(e.message().find("CMYK (mode 4)"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("RGB 32-bit float (mode 16)"), std::string::npos) << e.message();
    }
    hostkit::HostImage rgba = hostkit::makeImage(2, 2, 3, true, 16);
    EXPECT_NO_THROW(hostkit::checkImageAccepted(module, rgba, true, "in.png"));
    // Filter cases are numbered from 1 but the array starts at 0, hence the subtraction. Image and
    // arguments stay the same as in the accepted call, so the zeroed case alone causes the
    // refusal.
    module.properties.filterCases[filterCaseEditableTransparencyWithSelection - 1].inputHandling = 0;
    EXPECT_THROW(hostkit::checkImageAccepted(module, rgba, true, "in.png"), hostkit::HostError);
}

TEST(ModuleInfo, DecodesTheResourceTableAndRefusesDamage)
{
    PIPropertyListInfo info = filterInfo();
    // The 16000 here must match the ID of the terminology entry in the table below, which is how
    // the two resources are tied together.
    info.hasTerminology = PIHasTerminology{0, piCode("Tst "), piCode("Tst "), 16000, "scope"};
    info.ranges = {{piCode("0002"), 0, 100, true, 50}};
    const std::vector<uint8> pipl = encodePropertyList(propertiesFromInfo(info));
    PITerminology terminology;
    PITermSuite suite;
    PITermEvent event;
    event.name = "Test";
    event.eventClass = event.eventID = piCode("Tst ");
    event.parameters = {{"overlap", piCode("0002"), typeInteger, "overlap", 0x8000}};
    suite.events.push_back(event);
    terminology.suites.push_back(suite);
    const std::vector<uint8> aete = encodeTerminology(terminology);

    // Entries hold plain pointers into pipl and aete, so both vectors must stay alive and
    // unchanged while a table is decoded.
    PIResourceEntry entries[] = {
        {kPropertyListResourceType, kPropertyListResourceID, uint32(pipl.size()), pipl.data()},
        {kTerminologyResourceType, 16000, uint32(aete.size()), aete.data()},
    };
    PIResourceTable table{kCurrentResourceTableVersion, 2, entries};
    const hostkit::ModuleInfo decoded = hostkit::decodeModuleResources(&table, "test.8bf");
    EXPECT_EQ(decoded.properties.name, "Test...");
    ASSERT_NE(decoded.event(), nullptr);
    EXPECT_EQ(decoded.event()->parameters.size(), 1u);
    ASSERT_NE(decoded.range(piCode("0002")), nullptr);
    EXPECT_EQ(decoded.range(piCode("0002"))->hi, 100);

    // The same array with a count of 1 hides the second entry, while the property list still names
    // terminology 16000.
    PIResourceTable noTerminology{kCurrentResourceTableVersion, 1, entries};
    EXPECT_THROW(hostkit::decodeModuleResources(&noTerminology, "test.8bf"), hostkit::HostError);
    // The entry gives the true size of the shortened data, so the damage has to be noticed inside
    // the property list itself.
    std::vector<uint8> cut(pipl.begin(), pipl.begin() + static_cast<long>(pipl.size() / 2));
    PIResourceEntry damaged[] = {{kPropertyListResourceType, kPropertyListResourceID, uint32(cut.size()), cut.data()}};
    PIResourceTable damagedTable{kCurrentResourceTableVersion, 1, damaged};
    EXPECT_THROW(hostkit::decodeModuleResources(&damagedTable, "test.8bf"), hostkit::HostError);
    // pipl was encoded with the earlier kind, so the list is encoded anew after the change.
    info.kind = piCode("8BIF");
    const std::vector<uint8> other = encodePropertyList(propertiesFromInfo(info));
    PIResourceEntry notFilter[] = {
        {kPropertyListResourceType, kPropertyListResourceID, uint32(other.size()), other.data()}};
    PIResourceTable notFilterTable{kCurrentResourceTableVersion, 1, notFilter};
    EXPECT_THROW(hostkit::decodeModuleResources(&notFilterTable, "test.8bf"), hostkit::HostError);
    EXPECT_THROW(hostkit::decodeModuleResources(nullptr, "test.8bf"), hostkit::HostError);
}

}  // namespace
