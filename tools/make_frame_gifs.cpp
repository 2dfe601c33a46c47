// Makes the four drop-shadow frame pictures of the gallery pages (top, left, right and bottom of an
// 88 x 88 picture) as 16-colour grey GIF89a files. Usage: make_frame_gifs OUTPUT_FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The shared palette: the grey levels the frame uses, lightest first.
constexpr int kPalette[16] = {255, 252, 248, 244, 239, 234, 227, 220, 212, 204, 195, 185, 176, 167, 160, 156};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<int> grey;  // row-major grey levels
    int& at(int x, int y) { return grey[static_cast<std::size_t>(y) * width + x]; }
};

Picture blank(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.grey.assign(static_cast<std::size_t>(width) * height, 255);
    return p;
}

int nearestIndex(int grey)
{
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (std::abs(kPalette[i] - grey) < std::abs(kPalette[best] - grey))
            best = i;
    return best;
}

// Packs variable-width codes least significant bit first, as GIF streams want.
struct BitPacker {
    Bytes bytes;
    std::uint32_t pending = 0;
    int bits = 0;
    void put(int code, int width)
    {
        pending |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(pending & 0xFF));
            pending >>= 8;
            bits -= 8;
        }
    }
    void finish()
    {
        if (bits > 0)
            bytes.push_back(static_cast<std::uint8_t>(pending & 0xFF));
        pending = 0;
        bits = 0;
    }
};

// LZW with 4-bit symbols: clear code 16, end code 17, codes growing from 5 to 12 bits.
Bytes lzw(const std::vector<int>& symbols)
{
    constexpr int kMinCodeSize = 4;
    constexpr int kClear = 1 << kMinCodeSize;
    constexpr int kEnd = kClear + 1;
    BitPacker out;
    std::map<std::pair<int, int>, int> table;
    int next = kEnd + 1;
    int width = kMinCodeSize + 1;
    out.put(kClear, width);
    int prefix = -1;
    for (int s : symbols) {
        if (prefix < 0) {
            prefix = s;
            continue;
        }
        const auto found = table.find({prefix, s});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        out.put(prefix, width);
        if (next < 4096) {
            table[{prefix, s}] = next++;
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            out.put(kClear, width);
            table.clear();
            next = kEnd + 1;
            width = kMinCodeSize + 1;
        }
        prefix = s;
    }
    if (prefix >= 0)
        out.put(prefix, width);
    out.put(kEnd, width);
    out.finish();
    return out.bytes;
}

void put16(Bytes& b, int v)
{
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

Bytes encodeGif(const Picture& p)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(b, p.width);
    put16(b, p.height);
    b.push_back(0xB3);  // global table of 16 entries, 4 bits of colour resolution
    b.push_back(0);     // background index
    b.push_back(0);     // square pixels
    for (int g : kPalette)
        for (int c = 0; c < 3; ++c)
            b.push_back(static_cast<std::uint8_t>(g));
    b.push_back(0x2C);
    put16(b, 0);
    put16(b, 0);
    put16(b, p.width);
    put16(b, p.height);
    b.push_back(0);  // no local table, not interlaced
    b.push_back(4);  // LZW minimum code size
    std::vector<int> symbols;
    for (int g : p.grey)
        symbols.push_back(nearestIndex(g));
    const Bytes data = lzw(symbols);
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = data.size() - i < 255 ? data.size() - i : 255;
        b.push_back(static_cast<std::uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    b.push_back(0);
    b.push_back(0x3B);
    return b;
}

// How far x lies inside a row of the given width, 0 at either end rising to 1 at depth pixels in.
double inward(int x, int width, double depth)
{
    const double d = std::fmin(x + 0.5, width - x - 0.5) / depth;
    return d > 1.0 ? 1.0 : d;
}

// Above the picture: a faint near-white rim, darker next to the picture, fading out toward the ends.
Picture topFrame()
{
    Picture p = blank(94, 2);
    const double depth[2] = {14.0, 28.0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 94; ++x)
            p.at(x, y) = static_cast<int>(std::lround(255.0 - depth[y] * inward(x, 94, 8.0)));
    return p;
}

// Beside the picture: 252 on the outer column, 239 in the middle, 210 next to the picture; the top
// rows fade in so the corner meets the top rim.
Picture sideFrame(bool mirrored)
{
    Picture p = blank(3, 88);
    const int columns[3] = {252, 239, 210};
    for (int y = 0; y < 88; ++y)
        for (int c = 0; c < 3; ++c) {
            const double fade = y < 4 ? (y + 1) / 5.0 : 1.0;
            const int v = static_cast<int>(std::lround(255.0 - (255.0 - columns[c]) * fade));
            p.at(mirrored ? 2 - c : c, y) = v;
        }
    return p;
}

// Below the picture: the shadow, darkest next to the picture, fading to white over five rows, with
// rounded ends under the side columns.
Picture bottomFrame()
{
    Picture p = blank(94, 5);
    const double darkness[5] = {99.0, 68.0, 42.0, 21.0, 7.0};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 94; ++x) {
            const double dx = x < 6 ? 6.0 - (x + 0.5) : (x > 87 ? (x + 0.5) - 88.0 : 0.0);
            const double reach = std::sqrt(dx * dx + y * y);
            const double round = reach >= 12.0 ? 0.0 : 1.0 - reach / 12.0;
            p.at(x, y) = static_cast<int>(std::lround(255.0 - darkness[y] * round));
        }
    return p;
}

bool writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_frame_gifs OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::pair<const char*, Picture> frames[] = {{"top.gif", topFrame()},
                                                      {"left.gif", sideFrame(false)},
                                                      {"right.gif", sideFrame(true)},
                                                      {"bottom.gif", bottomFrame()}};
    for (const auto& [name, picture] : frames) {
        const Bytes gif = encodeGif(picture);
        if (!writeFile(folder + name, gif)) {
            std::fprintf(stderr, "make_frame_gifs: cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
        std::printf("%s %d x %d, %zu bytes\n", name, picture.width, picture.height, gif.size());
    }
    return 0;
}
