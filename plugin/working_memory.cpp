// Allocation and release of the engine block and the images of a run.
#include "plugin/working_memory.h"

#include <new>

#include "image/tiled_image.h"

namespace {

constexpr std::int32_t kWellImageSide = 88;

}  // namespace

bool allocateWorkingMemory(PluginGlobals& globals)
{
    // Starting from a release means a second call without a Finish between does not lose the
    // earlier block, but it also means the three pointers must be null or valid on entry.
    releaseWorkingMemory(globals);
    globals.engineMemory = new (std::nothrow) EngineBlock{};
    if (globals.engineMemory != nullptr)
        globals.wellImage = createTiledImage(&globals.engineMemory->sampling, kWellImageSide, kWellImageSide,
                                             PixelFormat::Rgba8, kEdgeModeClamp);
    if (globals.engineMemory == nullptr || globals.wellImage == nullptr) {
        releaseWorkingMemory(globals);
        return false;
    }
    return true;
}

void releaseWorkingMemory(PluginGlobals& globals)
{
    // The images go before the block, because wellImage was created with the address of the
    // sampling member inside it.
    destroyTiledImage(globals.presetThumbnail);
    destroyTiledImage(globals.wellImage);
    globals.presetThumbnail = nullptr;
    globals.wellImage = nullptr;
    delete globals.engineMemory;
    globals.engineMemory = nullptr;
}
