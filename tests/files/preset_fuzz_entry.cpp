// The preset reader as a fuzz target: any bytes as a preset file, read in both modes. Built into the
// tests (which feed it mutated files) and, with scripts/fuzz (make fuzz), into a libFuzzer program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "files/preset_file.h"
#include "image/sampling.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One scratch file per process, removed when the process ends.
    struct ScratchFile {
        std::string path = "/tmp/prismatoria-fuzz-XXXXXX";
        ScratchFile()
        {
            const int fd = ::mkstemp(path.data());
            if (fd >= 0)
                ::close(fd);
        }
        ~ScratchFile() { ::unlink(path.c_str()); }
    };
    static const ScratchFile scratch;
    const std::string& path = scratch.path;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    TiledImage thumbnail;
    initTiledImage(thumbnail, &sharedSamplingTable());
    if (!allocatePresetThumbnail(thumbnail))
        return 0;
    Settings settings{};
    bool taken = false;
    readPresetFile(path.c_str(), PresetReadMode::LoadAll, settings, thumbnail, &taken);
    readPresetFile(path.c_str(), PresetReadMode::ThumbnailOnly, settings, thumbnail, &taken);
    TiledImage absent;
    initTiledImage(absent, &sharedSamplingTable());
    readPresetFile(path.c_str(), PresetReadMode::LoadAll, settings, absent, &taken);
    releaseTiledImage(thumbnail);
    return 0;
}
