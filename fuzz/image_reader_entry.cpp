// The host's image reader as a fuzz target: any bytes as an image file, tried as each format the host reads
// most often. Only the reader's own errors may come out.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "hostkit/errors.h"
#include "hostkit/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One scratch folder per process, removed when the process ends.
    struct ScratchFolder {
        std::string path = "/tmp/prismatoria-image-fuzz-XXXXXX";
        ScratchFolder() { ::mkdtemp(path.data()); }
        ~ScratchFolder()
        {
            for (const char* extension : {".png", ".jpg", ".tif"})
                ::unlink((path + "/input" + extension).c_str());
            ::rmdir(path.c_str());
        }
    };
    static const ScratchFolder scratch;
    for (const char* extension : {".png", ".jpg", ".tif"}) {
        const std::string file = scratch.path + "/input" + extension;
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr)
            return 0;
        if (size > 0)
            std::fwrite(data, 1, size, out);
        std::fclose(out);
        try {
            hostkit::readImageFile(file);
        } catch (const hostkit::HostError&) {
        }
    }
    return 0;
}
