// The scripting descriptor: which keys the module reads and writes, the enumeration codes, and whether a
// replayed run shows the dialog.
#pragma once
#include <array>
#include <cstdint>

#include "plugin/plugin_globals.h"
#include "pluginapi/filter_record.h"

// The keys passed when opening a descriptor for reading, in the order of the parameter table, then 0.
extern const std::array<DescriptorKeyID, 15> kDescriptorKeys;

inline constexpr DescriptorEnumID kNoEnumCode = 0x3C4E4F3E;  // '<NO>'

struct EnumLookup {
    bool found;
    std::int32_t number;  // 0 when not found
};

// GLnn, Hsnn and Htnn to the numbers 1..62, 1..7 and 1..4 of the types GLty, Hsty and Htty.
EnumLookup enumToIndex(DescriptorEnumTypeID type, DescriptorEnumID code);
// The code of a number, or '<NO>' for a number outside the type's range or an unknown type.
DescriptorEnumID indexToEnum(DescriptorEnumTypeID type, std::int32_t number);

bool descriptorsAvailable(const FilterRecord& fr);
// The host is not a PSP host, offers the descriptor procedures and passes a descriptor that opens.
bool hasScriptingDescriptor(const FilterRecord& fr);

// Reads the host's descriptor into the live Settings (numbers clamped to their ranges, unknown codes keep
// the default), disposes the descriptor, and sets showDialog from the play mode.
void readScriptingParameters(HostCall& call);
// Writes the live Settings as the new descriptor and sets the record mode to optional.
void writeScriptingParameters(HostCall& call);
