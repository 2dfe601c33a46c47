// The GIMP procedure's arguments as the module's terminology and ranges give them, and the descriptor that
// a non-interactive call's values make. Nothing here touches GIMP, so tests can check it directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/descriptor.h"
#include "hostkit/module.h"

namespace gimpbridge {

inline constexpr const char* kProcedureName = "plug-in-prismatoria";
inline constexpr const char* kMenuPath = "<Image>/Filters/Render/Pattern";
inline constexpr const char* kMenuLabel = "Prismatoria...";

// The arguments every image procedure takes before the filter's own.
inline constexpr int kLeadingArguments = 3;  // run-mode, image, drawable

struct ProcedureArgument {
    std::string name;         // the terminology name in lower case with dashes ("stripe-kind")
    std::string description;  // what it is, what it takes and its default
};

// The parameter's name as a GIMP argument: lower case, spaces and underscores as dashes.
std::string argumentName(const std::string& terminologyName);

// One argument per parameter of the module's event, in the terminology's order; enumerations take their
// 1-based position. Throws HostError when the module has no scripting event.
std::vector<ProcedureArgument> filterArguments(const hostkit::ModuleInfo& info);

// The descriptor for the values of a non-interactive call, one per parameter in the terminology's order.
// Throws UsageError naming the argument and what it takes when a value is outside its range.
hostkit::Descriptor descriptorFromArguments(const hostkit::ModuleInfo& info, const std::vector<std::int32_t>& values);

}  // namespace gimpbridge
