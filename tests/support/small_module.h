// A module's published information for the host's scripting tests and the action reader's fuzz entry: one
// event with an enumerated parameter (glue, three entries) and two integer ones (stripe width with a range
// and a default, random seed).
#pragma once
#include "hostkit/scripting.h"

namespace testsupport {

inline hostkit::ModuleInfo smallModule()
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
    glue.entries = {{"normal", piCode("GL01"), "normal"},
                    {"hard light", piCode("GL02"), "hard light"},
                    {"multiply", piCode("GL03"), "multiply"}};
    suite.enumerations.push_back(glue);
    info.terminology.suites.push_back(suite);
    info.properties.ranges = {{piCode("0003"), 0, 100, true, 27}};
    return info;
}

}  // namespace testsupport
