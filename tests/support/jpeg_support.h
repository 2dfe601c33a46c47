// Helpers for the JPEG tests: marker lists, outside decoders and small synthetic pictures.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

struct JpegMarker {
    int code = 0;                    // the byte after 0xFF
    std::vector<std::uint8_t> data;  // without the length field
};

// The markers from SOI up to and including SOS (SOI has no data).
inline std::vector<JpegMarker> markersUntilScan(const std::vector<std::uint8_t>& s)
{
    // Malformed or truncated input raises no error: the walk stops and returns the markers found
    // so far, so a caller has to check that the ones it needs are there.
    std::vector<JpegMarker> out;
    std::size_t i = 0;
    while (i + 1 < s.size()) {
        if (s[i] != 0xFF)
            break;
        const int code = s[i + 1];
        i += 2;
        // SOI has no length field, so the two bytes after it already belong to the next marker.
        if (code == 0xD8) {
            out.push_back({code, {}});
            continue;
        }
        if (i + 1 >= s.size())
            break;
        // The length is big-endian and counts its own two bytes: 00 10 means 16, that is 14 bytes
        // of data.
        const std::size_t length = (std::size_t{s[i]} << 8) | s[i + 1];
        // A length below 2 would put the start of the copied range behind its end, and one past
        // the stream would read beyond the buffer.
        if (length < 2 || i + length > s.size())
            break;
        out.push_back({code, std::vector<std::uint8_t>(s.begin() + static_cast<long>(i) + 2,
                                                       s.begin() + static_cast<long>(i + length))});
        i += length;
        // Entropy-coded data follows SOS, and it is not built from segments with lengths.
        if (code == 0xDA)
            break;
    }
    return out;
}

// Returns standard output only, unless the command redirects more into it. The status is the raw
// value of pclose, to be taken apart with WIFEXITED and WEXITSTATUS, and stays untouched when the
// pipe cannot be opened.
inline std::string runCommand(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    const int rc = ::pclose(pipe);
    if (status != nullptr)
        *status = rc;
    return output;
}

struct Ppm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// Decodes a stream with djpeg; false when djpeg refuses it.
inline bool decodeWithDjpeg(const ScratchFolder& scratch, const std::vector<std::uint8_t>& stream, Ppm& out)
{
    const std::string in = scratch.file("djpeg-in.jpg");
    writeFileBytes(in, stream);
    // Preset to a failure, so a pipe that does not open counts as a refusal.
    int status = -1;
    const std::string ppm = runCommand("djpeg -pnm '" + in + "' 2>/dev/null", &status);
    if (status != 0)
        return false;
    int maxValue = 0, consumed = 0;
    // %n is not counted in the result, so 3 means that all three numbers were read.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &out.width, &out.height, &maxValue, &consumed) != 3)
        return false;
    // One whitespace byte separates the header from the samples: "P6 16 8 255" consumes 11
    // characters, so the samples start at 12.
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    out.rgb.assign(ppm.begin() + static_cast<long>(start), ppm.end());
    return out.rgb.size() == static_cast<std::size_t>(out.width) * out.height * 3;
}

// A picture with smooth colour ramps, so that decoded values stay close to the originals.
inline std::vector<std::uint8_t> rampPixels(int width, int height)
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
            // The ramps stay inside a byte: red 40 to below 190, green 30 to below 210, blue from
            // 200 down to above 100.
            p[0] = static_cast<std::uint8_t>(40 + 150 * x / width);
            p[1] = static_cast<std::uint8_t>(30 + 180 * y / height);
            p[2] = static_cast<std::uint8_t>(200 - 100 * (x + y) / (width + height));
        }
    return rgb;
}
