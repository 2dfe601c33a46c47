// Scripting from the host's side: parameters found by their terminology names, values checked against the
// published ranges, and actions (the event, the play mode and a descriptor) as JSON files.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "hostkit/descriptor.h"
#include "hostkit/module.h"

namespace hostkit {

struct Action {
    std::uint32_t eventClass = 0;
    std::uint32_t eventID = 0;
    std::string eventName;
    int16 playMode = plugInDialogDontDisplay;
    int16 recordMode = plugInDialogOptional;  // what the filter said about its dialog when it recorded
    Descriptor descriptor;
};

// A parameter of the module's event by terminology name, ignoring case, spaces, dashes and underscores
// ("stripe kind", "stripe-kind", "stripeKind"), or by its four-character key; nullptr when none matches.
const PITermParameter* findParameter(const ModuleInfo& info, std::string_view name);

// The event's integer parameter whose name ends in "seed", or nullptr.
const PITermParameter* seedParameter(const ModuleInfo& info);

// The descriptor item for NAME=VALUE: enumeration names and codes (or positions from 1), integers checked
// against the published range. Throws UsageError naming the parameter and what it accepts.
DescriptorItem parseSetting(const ModuleInfo& info, const std::string& assignment);
DescriptorItem makeSetting(const ModuleInfo& info, const PITermParameter& parameter, const std::string& value);

// Replaces the item with the same key or appends it.
void setItem(Descriptor& descriptor, const DescriptorItem& item);
const DescriptorItem* findItem(const Descriptor& descriptor, std::uint32_t key);

// An action for the module's event.
Action makeAction(const ModuleInfo& info, Descriptor descriptor, int16 playMode = plugInDialogDontDisplay);

// Action files; the reader throws HostError naming the file and the entry that is wrong.
std::string actionToJson(const Action& action, const ModuleInfo& info);
Action actionFromJson(const std::string& text, const ModuleInfo& info, const std::string& where);
Action readActionFile(const std::string& path, const ModuleInfo& info);

// Play mode names in action files: "dontDisplay", "display", "silent".
std::string playModeName(int16 mode);
std::optional<int16> playModeFromName(std::string_view name);

// Record mode names in action files: "optional", "required", "none".
std::string recordModeName(int16 mode);
std::optional<int16> recordModeFromName(std::string_view name);

// Four-character codes as text in files and messages: the characters, or 0x12345678 when not printable.
std::string codeText(std::uint32_t code);
std::optional<std::uint32_t> codeFromText(std::string_view text);

// A result code with its meaning, e.g. "-128 (cancelled by the user)".
std::string resultCodeText(int16 code);

}  // namespace hostkit
