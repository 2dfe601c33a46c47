// Allocation and release of the engine block and the images of a run.
#include "host/working_memory.h"

#include <new>

bool allocateWorkingMemory(PluginGlobals& globals)
{
    releaseWorkingMemory(globals);
    globals.engineMemory = new (std::nothrow) EngineBlock{};
    if (globals.engineMemory == nullptr) {
        releaseWorkingMemory(globals);
        return false;
    }
    // The memory-dot well's image (wellImage, 100 x 100 RGBA8) is created here once the image store exists.
    return true;
}

void releaseWorkingMemory(PluginGlobals& globals)
{
    delete globals.engineMemory;
    globals.engineMemory = nullptr;
}
