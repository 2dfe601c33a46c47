// The property list and terminology data of the module, derived from the parameter table.
#include "plugin/module_resources.h"

#include <new>
#include <vector>

#include "settings/parameters.h"

namespace {

// Built in place once, so that the table's pointers into its own members stay valid; freed at unload.
struct EncodedResources {
    // The table entries point at the bytes of this vector and the next, so neither may change once
    // the constructor has run.
    std::vector<uint8> propertyList;
    std::vector<uint8> terminology;
    PIResourceEntry entries[2];
    PIResourceTable table;

    EncodedResources()
        : propertyList(encodePropertyList(propertiesFromInfo(modulePropertyListInfo()))),
          terminology(encodeTerminology(moduleTerminology()))
    {
        entries[0] = {kPropertyListResourceType, kPropertyListResourceID, uint32(propertyList.size()),
                      propertyList.data()};
        entries[1] = {kTerminologyResourceType, kTerminologyResourceID, uint32(terminology.size()), terminology.data()};
        table = {kCurrentResourceTableVersion, 2, entries};
    }
    EncodedResources(const EncodedResources&) = delete;
    EncodedResources& operator=(const EncodedResources&) = delete;
};

PITermEnumeration termEnumeration(const EnumInfo& e)
{
    PITermEnumeration out;
    out.type = e.type;
    for (const EnumEntry& entry : e.entries)
        out.entries.push_back({std::string(entry.name), entry.code, std::string(entry.name)});
    return out;
}

}  // namespace

PIPropertyListInfo modulePropertyListInfo()
{
    PIPropertyListInfo info;
    info.kind = kFilterKind;
    info.name = kMenuName;
    info.category = kCategoryName;
    info.version = uint32(4) << 16;
    info.entryPoint = "PluginMain";
    info.hasTerminology = {0, kPluginClassAndEvent, kPluginClassAndEvent, kTerminologyResourceID, kTerminologyScope};
    info.modeMask = (uint32(1) << plugInModeGrayScale) | (uint32(1) << plugInModeRGBColor);
    info.enableRules = {
        "in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode) ",
        "( in (PSHOP_ImageMode, RGBMode, GrayScaleMode, RGB48Mode, Gray16Mode, Gray32Mode, RGB96Mode) ) && "
        "(PSHOP_ImageMode !=  MultichannelMode) ",
    };
    // Black-matted input, straight output; from case 2 on the filter also works with fully transparent data.
    // Without a selection the host need not copy the source into the destination first. With one it must:
    // a partly selected pixel fades towards the layer's own pixel, which the matted source no longer holds.
    info.filterCases[0] = {2, 1, 1, 0};
    for (int i = 1; i < kFilterCaseCount; ++i)
        info.filterCases[i] = {2, 1, 3, 0};
    for (const int16 selected :
         {filterCaseFlatImageWithSelection, filterCaseFloatingSelection, filterCaseEditableTransparencyWithSelection,
          filterCaseProtectedTransparencyWithSelection})
        info.filterCases[selected - 1].flags1 = 2;
    for (const ParameterInfo& p : kParameters)
        info.ranges.push_back({p.key, p.lo, p.hi, p.hasDefault, p.hasDefault ? p.defaultValue : 0});
    return info;
}

PITerminology moduleTerminology()
{
    PITermEvent event;
    event.name = "Prismatoria";
    event.description = "Makes color noise";
    event.eventClass = kPluginClassAndEvent;
    event.eventID = kPluginClassAndEvent;
    event.replyType = piCode("null");
    event.replyFlags = 0;
    event.directType = piCode("#ImR");
    event.directFlags = kTermFlagOptional | kTermFlagEnumerated | kTermFlagChangesState;
    for (const ParameterInfo& p : kParameters) {
        // p.enumeration is followed only for enumerated parameters; the others are announced as
        // integers.
        const uint32 type = p.kind == ParameterKind::Enumerated ? p.enumeration->type : kTypeInteger;
        event.parameters.push_back({std::string(p.scriptName), p.key, type, std::string(p.scriptName), p.flags});
    }

    PITermSuite suite;
    suite.name = kCategoryName;
    suite.description = "Prismatoria";
    suite.suiteID = kPluginClassAndEvent;
    suite.level = 1;
    suite.version = 1;
    suite.events.push_back(std::move(event));
    // An enumeration type used by a parameter above must also be in this list, or the terminology
    // names a type that it does not define.
    for (const EnumInfo* e : {&kShapeEnum, &kStripeKindEnum, &kGlueEnum})
        suite.enumerations.push_back(termEnumeration(*e));

    PITerminology t;
    t.majorVersion = 1;
    t.minorVersion = 0;
    t.language = 0;
    t.script = 0;
    t.suites.push_back(std::move(suite));
    return t;
}

const PIResourceTable* moduleResourceTable()
{
    try {
        // Built on the first call. If the constructor throws, the static stays unbuilt and the
        // next call tries again.
        static const EncodedResources resources;
        // An empty terminology withholds the whole table, the property list included.
        return resources.terminology.empty() ? nullptr : &resources.table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
