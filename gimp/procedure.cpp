// The procedure's arguments from the module's terminology and ranges, and a call's values as a descriptor.
#include "gimp/procedure.h"

#include <cctype>

#include "hostkit/errors.h"
#include "hostkit/scripting.h"

namespace gimpbridge {

namespace {

// Returns a reference to the event that info supplies, so callers must keep info alive while they
// use it.
const PITermEvent& eventOf(const hostkit::ModuleInfo& info)
{
    const PITermEvent* event = info.event();
    if (!event)
        throw hostkit::HostError(info.properties.name,
                                 "the module publishes no scripting event to take arguments from");
    return *event;
}

std::string sentence(std::string text)
{
    // The cast matters because toupper is undefined for negative char values. "stripe width"
    // becomes "Stripe width.", and empty text stays empty.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

}  // namespace

std::string argumentName(const std::string& terminologyName)
{
    std::string name;
    // "Stripe Kind" and "stripe_kind" both become "stripe-kind", so parameter names need to differ
    // by more than case, spaces and underscores.
    for (char c : terminologyName)
        name += (c == ' ' || c == '_') ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::vector<ProcedureArgument> filterArguments(const hostkit::ModuleInfo& info)
{
    std::vector<ProcedureArgument> arguments;
    for (const PITermParameter& p : eventOf(info).parameters) {
        ProcedureArgument a{argumentName(p.name), sentence(p.description.empty() ? p.name : p.description)};
        const PIParameterRange* range = info.range(p.key);
        // The enumeration is tested first, so its choices are listed even when the key also has a
        // range. A parameter with neither keeps just its sentence.
        if (const PITermEnumeration* en = info.enumeration(p.type)) {
            std::string choices;
            for (std::size_t i = 0; i < en->entries.size(); ++i)
                choices += (i ? ", " : "") + std::to_string(i + 1) + " " + en->entries[i].name;
            a.description += " One of " + choices + ".";
            // The default may be an entry's code or its 1-based position, and the first entry
            // matching either way wins. With codes 10, 20 and 30, a default of 2 or 20 gives
            // "Default 2" and the second entry's name.
            if (range && range->hasDefault)
                for (std::size_t i = 0; i < en->entries.size(); ++i)
                    if (static_cast<std::int64_t>(en->entries[i].code) == range->defaultValue ||
                        static_cast<std::int64_t>(i + 1) == range->defaultValue) {
                        a.description += " Default " + std::to_string(i + 1) + " (" + en->entries[i].name + ").";
                        break;
                    }
        } else if (range) {
            a.description += " " + std::to_string(range->lo) + " to " + std::to_string(range->hi) + ".";
            if (range->hasDefault)
                a.description += " Default " + std::to_string(range->defaultValue) + ".";
        }
        arguments.push_back(std::move(a));
    }
    return arguments;
}

hostkit::Descriptor descriptorFromArguments(const hostkit::ModuleInfo& info, const std::vector<std::int32_t>& values)
{
    const std::vector<PITermParameter>& parameters = eventOf(info).parameters;
    // Values carry no names and are matched by position, so a missing or extra one is refused
    // before anything is paired.
    if (values.size() != parameters.size())
        throw hostkit::UsageError(kProcedureName, "takes " + std::to_string(parameters.size()) +
                                                      " filter arguments after the drawable, not " +
                                                      std::to_string(values.size()));
    hostkit::Descriptor descriptor;
    // Walks the same list in the same order as filterArguments; the two must stay in step, or
    // values would land on the wrong parameters.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const PITermParameter& p = parameters[i];
        const std::string name = argumentName(p.name);
        if (const PITermEnumeration* en = info.enumeration(p.type)) {
            const std::int64_t count = static_cast<std::int64_t>(en->entries.size());
            // This check protects the index below: with three entries, 1 to 3 become 0 to 2, while
            // 0 and 4 throw. An enumeration without entries refuses every number.
            if (values[i] < 1 || values[i] > count)
                throw hostkit::UsageError(
                    name, std::to_string(values[i]) + " is out of range; it takes 1 to " + std::to_string(count));
            // The descriptor holds the entry's code, not the position the caller gave.
            descriptor.push_back(
                {p.key, hostkit::DescriptorValue::makeEnumerated(p.type, en->entries[values[i] - 1].code)});
            continue;
        }
        // makeSetting takes its value as text, hence the conversion to decimal. Its usage error is
        // thrown again under the dashed argument name, the one the caller knows.
        try {
            descriptor.push_back(hostkit::makeSetting(info, p, std::to_string(values[i])));
        } catch (const hostkit::UsageError& e) {
            throw hostkit::UsageError(name, e.message());
        }
    }
    return descriptor;
}

}  // namespace gimpbridge
