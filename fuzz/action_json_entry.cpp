// The action file reader as a fuzz target: any bytes as an action for a module with an enumerated and two
// integer parameters. Only the reader's own errors may come out.
#include <cstdint>
#include <string>

#include "hostkit/errors.h"
#include "hostkit/scripting.h"

namespace {

hostkit::ModuleInfo fuzzModule()
{
    hostkit::ModuleInfo info;
    info.properties.hasTerminology.classID = piCode("Tst ");
    info.properties.hasTerminology.eventID = piCode("Tst ");
    PITermSuite suite;
    PITermEvent event;
    event.name = "Test filter";
    event.eventClass = event.eventID = piCode("Tst ");
    event.parameters = {{"glue", piCode("GLUE"), piCode("GLty"), "glue", 0xA000},
                        {"stripe width", piCode("0003"), typeInteger, "stripe width", 0x8000},
                        {"random seed", piCode("0014"), typeInteger, "random seed", 0x8000}};
    suite.events.push_back(event);
    PITermEnumeration glue;
    glue.type = piCode("GLty");
    glue.entries = {{"normal", piCode("GL01"), "normal"}, {"multiply", piCode("GL03"), "multiply"}};
    suite.enumerations.push_back(glue);
    info.terminology.suites.push_back(suite);
    info.properties.ranges = {{piCode("0003"), 0, 100, true, 27}};
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const hostkit::ModuleInfo info = fuzzModule();
    try {
        const hostkit::Action action =
            hostkit::actionFromJson(std::string(reinterpret_cast<const char*>(data), size), info, "fuzz.json");
        hostkit::actionFromJson(hostkit::actionToJson(action, info), info, "again.json");
    } catch (const hostkit::HostError&) {
    }
    return 0;
}
