// Scripting descriptors: a typed key/value list, its bytes inside a host handle, and the read and write
// procedure tables that modules use on it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pluginapi/procs.h"

namespace hostkit {

// Result codes of the descriptor procedures beyond those of the interface's basic list.
inline constexpr OSErr errWrongType = -1703;     // the value is not of the type asked for
inline constexpr OSErr errNoCurrentKey = -1701;  // no key has been taken with getKeyProc
inline constexpr OSErr coercedParamErr = 2;      // a pinned read changed the value to fit its range

struct DescriptorItem;

// Objects inside objects deeper than this are damage: the decoder refuses them, and so do action files.
inline constexpr int kMaxDescriptorNesting = 32;

// One value; which members matter depends on type (one of the interface's descriptor type codes).
struct DescriptorValue {
    DescriptorTypeID type = typeInteger;
    std::int32_t integer = 0;                 // typeInteger
    std::uint32_t count = 0;                  // typeCount
    double number = 0;                        // typeFloat, typeUnitFloat
    DescriptorUnitID unit = 0;                // typeUnitFloat
    bool boolean = false;                     // typeBoolean
    std::string text;                         // typeChar, typeString (bytes), typeAlias (bytes)
    DescriptorEnumTypeID enumType = 0;        // typeEnumerated
    std::uint32_t code = 0;                   // typeEnumerated value, typeType / typeGlobalClass class, object class
    PIDescriptorSimpleReference reference{};  // typeObjectSpecifier
    std::vector<DescriptorItem> object;       // typeObject, typeGlobalObject

    static DescriptorValue makeInteger(std::int32_t v);
    static DescriptorValue makeEnumerated(DescriptorEnumTypeID type, std::uint32_t code);
};

struct DescriptorItem {
    DescriptorKeyID key = 0;
    DescriptorValue value;
};

using Descriptor = std::vector<DescriptorItem>;

bool operator==(const DescriptorValue& a, const DescriptorValue& b);
inline bool operator==(const DescriptorItem& a, const DescriptorItem& b)
{
    return a.key == b.key && a.value == b.value;
}

// The bytes of a descriptor as they are kept in a descriptor handle, and back; nullopt for damaged bytes.
std::vector<std::uint8_t> encodeDescriptor(const Descriptor& descriptor);
std::optional<Descriptor> decodeDescriptor(const std::vector<std::uint8_t>& bytes);

// A new host handle holding the descriptor, and the descriptor a live handle holds (nullopt otherwise).
PIDescriptorHandle newDescriptorHandle(const Descriptor& descriptor);
std::optional<Descriptor> descriptorFromHandle(PIDescriptorHandle handle);

// The procedure tables, complete, version and count as current.
ReadDescriptorProcs makeReadDescriptorProcs();
WriteDescriptorProcs makeWriteDescriptorProcs();

// Reading and writing tokens still open (a module that forgets to close one leaks it).
std::size_t openDescriptorTokenCount();

}  // namespace hostkit
