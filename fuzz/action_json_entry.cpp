// The action file reader as a fuzz target: any bytes as an action for the host tests' small module (an
// enumerated and two integer parameters). Only the reader's own errors may come out.
#include <cstdint>
#include <string>

#include "hostkit/errors.h"
#include "hostkit/scripting.h"
#include "tests/support/small_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const hostkit::ModuleInfo info = testsupport::smallModule();
    try {
        const hostkit::Action action =
            hostkit::actionFromJson(std::string(reinterpret_cast<const char*>(data), size), info, "fuzz.json");
        hostkit::actionFromJson(hostkit::actionToJson(action, info), info, "again.json");
    } catch (const hostkit::HostError&) {
    }
    return 0;
}
