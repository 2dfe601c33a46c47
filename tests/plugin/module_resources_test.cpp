// What the built module publishes through its exported symbols: the property list in its order and the
// terminology and parameter ranges derived from the parameter table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "pluginapi/filter_record.h"
#include "pluginapi/resources.h"
#include "settings/fourcc.h"
#include "settings/parameters.h"

namespace {

// The module is opened once for all tests of this fixture and looked at through dlsym, as a host
// would do. Nothing is linked in from it, so the tests see the built file itself.
class ModuleResources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The environment variable wins over the folder fixed at build time, which lets the same
        // test run against modules kept elsewhere.
        const char* env = std::getenv("PRISMATORIA_PLUGINS");
        const std::string dir = env != nullptr ? env : std::string(PRISMATORIA_BINARY_DIR) + "/plugins";
        // With RTLD_NOW a symbol that cannot be resolved fails the load here rather than at a
        // later call, and RTLD_LOCAL keeps the module's names out of the test program. A failed
        // load leaves a null handle, which each test asserts on first so that the message of
        // dlerror is printed.
        library_ = dlopen((dir + "/Prismatoria.8bf").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite()
    {
        if (library_ != nullptr)
            dlclose(library_);
    }

    const PIResourceEntry& resource(uint32 type, int16 id)
    {
        // The table is fetched through the exported function and searched by type and number, so a
        // resource that is compiled in but not listed there is not found.
        auto resources = reinterpret_cast<PluginResourcesProc>(dlsym(library_, kPluginResourcesSymbol));
        EXPECT_NE(resources, nullptr);
        const PIResourceEntry* entry = findPluginResource(resources(), type, id);
        EXPECT_NE(entry, nullptr);
        return *entry;
    }

    // Static because the suite's set-up runs once and has no object, while each test gets a
    // fixture object of its own.
    static void* library_;
};

void* ModuleResources::library_ = nullptr;

// Built from the byte range and not from a C string, so zero bytes inside or at the end stay part
// of the comparison.
std::string text(const std::vector<uint8>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST_F(ModuleResources, OnlyTheEntryPointAndTheResourceTableAreExported)
{
    ASSERT_NE(library_, nullptr) << dlerror();
    EXPECT_NE(dlsym(library_, "PluginMain"), nullptr);
    EXPECT_NE(dlsym(library_, kPluginResourcesSymbol), nullptr);
    // These are internal functions under their mangled C++ names, such as runPrepare(HostCall&)
    // and random15(). A null result shows they stay hidden; if they were exported they could clash
    // with equal names in the host or in another module.
    for (const char* hidden : {"pluginMain", "_Z10pluginMainsPvPlPs", "_Z10runPrepareR8HostCall", "_Z8random15v"})
        EXPECT_EQ(dlsym(library_, hidden), nullptr) << hidden;
}

TEST_F(ModuleResources, PropertyListHasTheTenPropertiesInOrderThenTheRanges)
{
    ASSERT_NE(library_, nullptr) << dlerror();
    const PIResourceEntry& pipl = resource(kPropertyListResourceType, 16000);
    std::vector<PIProperty> properties;
    std::string error;
    ASSERT_TRUE(decodePropertyList(pipl.data, pipl.size, properties, &error)) << error;
    // The order matters, since the checks below pick properties by position. The key enbl comes
    // twice on purpose: the second expression, at index 8, also admits the two 32-bit modes.
    const char* keys[] = {"kind", "name", "catg", "vers", "8664", "hstm", "mode", "enbl", "enbl", "fici", "Krng"};
    ASSERT_EQ(properties.size(), std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(fourCCText(properties[i].propertyKey), keys[i]) << i;
        // The ten standard properties carry the host's vendor code, and only the ranges at index
        // 10 carry the plug-in's own.
        EXPECT_EQ(fourCCText(properties[i].vendorID), i < 10 ? "8BIM" : "Kprt") << i;
        EXPECT_EQ(properties[i].propertyID, 0) << i;
    }
    EXPECT_EQ(text(properties[0].data), "8BFM");
    // Names are stored with a length byte in front: "Prismatoria..." has 14 characters, hence
    // 0x0E, and the category below has 12, hence 0x0C.
    EXPECT_EQ(text(properties[1].data), std::string("\x0E") + "Prismatoria...");
    EXPECT_EQ(text(properties[2].data), std::string("\x0C") + "Kestrelworks");
    EXPECT_EQ(properties[3].data, (std::vector<uint8>{0, 4, 0, 0}));
    // The terminating zero is part of the stored data, so it has to be added to the expected text.
    EXPECT_EQ(text(properties[4].data), std::string("PluginMain") + '\0');
    EXPECT_EQ(text(properties[7].data), "in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode) ");
    EXPECT_EQ(text(properties[8].data),
              "( in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode, Gray32Mode, RGB96Mode) ) && "
              "(PSHOP_ImageMode !=  MultichannelMode) ");
    // Black-matted input and straight output in every case; with a selection (cases 2, 3, 5, 7) the host
    // copies the image into the destination first, since partly selected pixels fade towards it.
    EXPECT_EQ(properties[9].data,
              (std::vector<uint8>{2, 1, 1, 0, 2, 1, 2, 0, 2, 1, 2, 0, 2, 1, 3, 0, 2, 1, 2, 0, 2, 1, 3, 0, 2, 1, 2, 0}));

    PIPropertyListInfo info;
    // The same properties are read a second time as one record, which checks the values that the
    // list above holds only as raw bytes.
    ASSERT_TRUE(infoFromProperties(properties, info, &error)) << error;
    EXPECT_EQ(info.hasTerminology.version, 0);
    EXPECT_EQ(fourCCText(info.hasTerminology.classID), "Kprt");
    EXPECT_EQ(fourCCText(info.hasTerminology.eventID), "Kprt");
    EXPECT_EQ(info.hasTerminology.terminologyID, 16000);
    EXPECT_EQ(info.hasTerminology.scope, "Kestrelworks Prismatoria");
    // One bit for each mode number: grey is 1 and RGB is 3, so the mask is 2 + 8 = 10. The deep
    // modes appear in the enabling expressions but not in this mask.
    EXPECT_EQ(info.modeMask, (1u << plugInModeGrayScale) | (1u << plugInModeRGBColor));
    // The sizes are asserted before the loop indexes both lists. The ranges must follow the
    // parameter table entry by entry, so a parameter added or moved there has to reach the built
    // module too.
    ASSERT_EQ(info.ranges.size(), kParameters.size());
    for (std::size_t i = 0; i < kParameters.size(); ++i) {
        EXPECT_EQ(info.ranges[i].key, kParameters[i].key);
        EXPECT_EQ(info.ranges[i].lo, kParameters[i].lo);
        EXPECT_EQ(info.ranges[i].hi, kParameters[i].hi);
        EXPECT_EQ(info.ranges[i].hasDefault, kParameters[i].hasDefault);
    }
    // These two are fixed numbers, not read from the table, so a mistake in the table itself can
    // show as well.
    EXPECT_EQ(info.ranges[10].hi, 4) << "merge";
    EXPECT_FALSE(info.ranges[13].hasDefault) << "random seed";
}

TEST_F(ModuleResources, TerminologyNamesTheEventItsFourteenParametersAndThreeEnumerations)
{
    ASSERT_NE(library_, nullptr) << dlerror();
    const PIResourceEntry& aete = resource(kTerminologyResourceType, 16000);
    PITerminology t;
    std::string error;
    ASSERT_TRUE(decodeTerminology(aete.data, aete.size, t, &error)) << error;
    EXPECT_EQ(t.majorVersion, 1);
    EXPECT_EQ(t.minorVersion, 0);
    ASSERT_EQ(t.suites.size(), 1u);
    const PITermSuite& suite = t.suites[0];
    EXPECT_EQ(suite.name, "Kestrelworks");
    EXPECT_EQ(suite.description, "Prismatoria");
    EXPECT_EQ(fourCCText(suite.suiteID), "Kprt");
    EXPECT_EQ(suite.level, 1);
    EXPECT_EQ(suite.version, 1);
    ASSERT_EQ(suite.events.size(), 1u);
    const PITermEvent& event = suite.events[0];
    EXPECT_EQ(event.name, "Prismatoria");
    EXPECT_EQ(event.description, "Makes color noise");
    EXPECT_EQ(fourCCText(event.replyType), "null");
    EXPECT_EQ(fourCCText(event.directType), "#ImR");
    EXPECT_EQ(event.directFlags, 0xB000);

    struct Expected {
        const char* name;
        const char* key;
        const char* type;
        // The flags follow from the type: the three enumerated parameters have 0xA000, the plain
        // numbers 0x8000, so the bit 0x2000 marks an enumeration.
        uint16 flags;
    } expected[] = {
        {"glue", "GLUE", "GLty", 0xA000},        {"overlap", "0002", "long", 0x8000},
        {"stripes", "0003", "long", 0x8000},     {"warping", "0004", "long", 0x8000},
        {"softness", "0005", "long", 0x8000},    {"doublure", "0006", "long", 0x8000},
        {"color", "0007", "long", 0x8000},       {"zoom", "0008", "long", 0x8000},
        {"complexity", "0009", "long", 0x8000},  {"hue", "0010", "long", 0x8000},
        {"merge", "0011", "long", 0x8000},       {"shape", "Hsky", "Hsty", 0xA000},
        {"stripe kind", "Htky", "Htty", 0xA000}, {"random seed", "0014", "long", 0x8000},
    };
    ASSERT_EQ(event.parameters.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const PITermParameter& p = event.parameters[i];
        EXPECT_EQ(p.name, expected[i].name);
        // The description repeats the name, so both are held against the same expected text.
        EXPECT_EQ(p.description, expected[i].name);
        EXPECT_EQ(fourCCText(p.key), expected[i].key);
        EXPECT_EQ(fourCCText(p.type), expected[i].type);
        EXPECT_EQ(p.flags, expected[i].flags) << p.name;
    }

    ASSERT_EQ(suite.enumerations.size(), 3u);
    // The enumerations come in the order shape, stripe kind, glue, although glue is the first
    // parameter of the event. The indexes below depend on this order.
    EXPECT_EQ(fourCCText(suite.enumerations[0].type), "Hsty");
    EXPECT_EQ(fourCCText(suite.enumerations[1].type), "Htty");
    EXPECT_EQ(fourCCText(suite.enumerations[2].type), "GLty");
    const auto& shapes = suite.enumerations[0].entries;
    ASSERT_EQ(shapes.size(), 7u);
    EXPECT_EQ(shapes[4].name, "TVs");
    // Codes count from 1 and entries from 0, so entry 4 has the code Hs05, and likewise the last
    // glue entry, 61, has GL62.
    EXPECT_EQ(fourCCText(shapes[4].code), "Hs05");
    EXPECT_EQ(suite.enumerations[1].entries.size(), 4u);
    const auto& glue = suite.enumerations[2].entries;
    ASSERT_EQ(glue.size(), 62u);
    EXPECT_EQ(glue[0].name, "normal");
    EXPECT_EQ(glue[25].name, "harsh diff");
    EXPECT_EQ(glue[25].description, "harsh diff");
    EXPECT_EQ(fourCCText(glue[61].code), "GL62");
    EXPECT_EQ(glue[61].name, "screendim");
}

TEST(ResourceCodecs, DamagedBlobsAreRefused)
{
    PIPropertyListInfo info;
    info.name = "x";
    // A list that is known to be well formed, since this program encoded it itself, so each
    // refusal below comes from the damage done to it.
    std::vector<uint8> bytes = encodePropertyList(propertiesFromInfo(info));
    std::vector<PIProperty> properties;
    // The three cuts leave nothing at all, one byte less than the eight that come before the first
    // property, and all but the last byte.
    for (std::size_t cut : {std::size_t(0), std::size_t(7), bytes.size() - 1}) {
        std::string error;
        EXPECT_FALSE(decodePropertyList(bytes.data(), cut, properties, &error)) << cut;
        EXPECT_FALSE(error.empty());
    }
    // A property whose length runs past the end.
    bytes[8 + 12] = 0x7F;
    // Byte 20 is the first of the length field: eight bytes of header, then vendor, key and number
    // at four bytes each. The error text is left out here, which the decoder allows.
    EXPECT_FALSE(decodePropertyList(bytes.data(), bytes.size(), properties));

    PITerminology t;
    PITermSuite suite;
    suite.name = "s";
    PITermEnumeration e;
    e.entries.push_back({"a", 1, "a"});
    suite.enumerations.push_back(e);
    t.suites.push_back(suite);
    const std::vector<uint8> aete = encodeTerminology(t);
    PITerminology back;
    // The whole blob has to decode first. Otherwise the loop below would pass just as well with a
    // decoder that refuses everything.
    ASSERT_TRUE(decodeTerminology(aete.data(), aete.size(), back));
    EXPECT_EQ(back.suites[0].enumerations[0].entries[0].name, "a");
    // Every shorter length is tried, from 0 up to one byte less than the whole, so a cut inside
    // any field or between two of them must be noticed.
    for (std::size_t cut = 0; cut < aete.size(); ++cut)
        EXPECT_FALSE(decodeTerminology(aete.data(), cut, back)) << cut;

    // A length byte reaches 255, and 256 would wrap round to 0. The encoder gives back an empty
    // blob instead of writing a wrong length.
    t.suites[0].name = std::string(256, 'n');
    EXPECT_TRUE(encodeTerminology(t).empty()) << "a name too long for its length byte";
}
