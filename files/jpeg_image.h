// JPEG streams of TiledImage pictures: encoding level 0, decoding into an Rgba8 image, gallery files.
#pragma once
#include <cstdint>

#include "files/jpeg_codec.h"
#include "image/tiled_image.h"
#include "io/file_io.h"

// The buffer size callers give the encoder: W x H x 6 for the padded stream size.
std::int64_t jpegBufferSize(const TiledImage& image);

// Encodes level 0 (any format; channels limited into 0..1, alpha ignored). Returns the bytes
// produced, 0 for an image without storage or any failure.
std::int64_t encodeJpeg(const TiledImage& image, int quality, const JpegMetadata& metadata, std::uint8_t* buffer,
                        std::int64_t capacity);

// Decodes into level 0 of an allocated Rgba8 image: colour pixels as (r, g, b, 255), grey ones as
// (v, v, v, 255); pixels outside the image are dropped. False for a stream that cannot be decoded.
bool decodeJpeg(const std::uint8_t* bytes, std::int64_t capacity, TiledImage& image);

// The gallery's picture: encodes at quality 80 (with the Exif, IPTC and ICC blocks when asked),
// writes exactly the stream, cuts the file there and closes it. When encoding fails nothing is
// written and kFileWriteFailed is returned.
FileResult writeImageAsJpeg(const TiledImage& image, FileHandle& file, bool withMetadata,
                            const std::uint8_t* iccProfile, std::int64_t iccLength);
