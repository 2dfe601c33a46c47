// The size of a picture as its file's header gives it, read without decoding the picture: for choosing how
// many pictures a batch may hold in memory at once.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace app {

struct PictureHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int channels = 0;
    int bitsPerSample = 0;
    // The bytes of samples the host holds for the decoded picture (8, 16 or 32 bits a sample).
    std::int64_t sampleBytes() const;
};

// The header of a PNG, JPEG or TIFF file; nullopt for other formats and for files it cannot read.
std::optional<PictureHeader> readPictureHeader(const std::string& path);

}  // namespace app
