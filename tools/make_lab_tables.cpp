// Writes the two built-in lightness-opponent tables, lab_forward.bin and lab_inverse.bin, into a folder.
// The model is CIELAB (D65) of a power-law RGB space; L* is scaled to 0..255 and a*, b* are centred on 128.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The RGB space and the byte scaling, fitted so that the primaries, white and mid grey land on their
// anchor entries: transfer exponent, a* and b* scales, and the xy chromaticities of red, green and blue.
constexpr double kGamma = 1.7809;
constexpr double kScaleA = 1.0151;
constexpr double kScaleB = 1.0063;
constexpr double kPrimaries[3][2] = {{0.6385, 0.3434}, {0.3114, 0.5859}, {0.1265, 0.0945}};
constexpr double kWhite[3] = {0.95047, 1.0, 1.08883};  // D65, Y = 1

constexpr int kGrid = 16;
constexpr int kTableBytes = kGrid * kGrid * kGrid * 3;

using Matrix = std::array<std::array<double, 3>, 3>;
using Vec = std::array<double, 3>;

Vec solve(Matrix m, Vec v)
{
    for (int c = 0; c < 3; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        std::swap(m[c], m[pivot]);
        std::swap(v[c], v[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == c)
                continue;
            const double f = m[r][c] / m[c][c];
            for (int k = 0; k < 3; ++k)
                m[r][k] -= f * m[c][k];
            v[r] -= f * v[c];
        }
    }
    return {v[0] / m[0][0], v[1] / m[1][1], v[2] / m[2][2]};
}

// Linear RGB -> XYZ: the primaries' XYZ columns scaled so that RGB (1, 1, 1) is the white point.
Matrix rgbToXyz()
{
    Matrix m{};
    for (int j = 0; j < 3; ++j) {
        const double x = kPrimaries[j][0], y = kPrimaries[j][1];
        m[0][j] = x / y;
        m[1][j] = 1.0;
        m[2][j] = (1.0 - x - y) / y;
    }
    const Vec s = solve(m, {kWhite[0], kWhite[1], kWhite[2]});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] *= s[j];
    return m;
}

Matrix inverse(const Matrix& m)
{
    Matrix out{};
    for (int j = 0; j < 3; ++j) {
        Vec e{};
        e[j] = 1.0;
        const Vec col = solve(m, e);
        for (int i = 0; i < 3; ++i)
            out[i][j] = col[i];
    }
    return out;
}

constexpr double kDelta = 6.0 / 29.0;

double labF(double t)
{
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3.0 * kDelta * kDelta) + 4.0 / 29.0;
}

double labFInverse(double t)
{
    return t > kDelta ? t * t * t : 3.0 * kDelta * kDelta * (t - 4.0 / 29.0);
}

Vec labToLinear(const Matrix& toRgb, double L, double a, double b)
{
    const double gy = (L + 16.0) / 116.0;
    const Vec xyz{labFInverse(gy + a / 500.0) * kWhite[0], labFInverse(gy) * kWhite[1],
                  labFInverse(gy - b / 200.0) * kWhite[2]};
    Vec rgb{};
    for (int r = 0; r < 3; ++r)
        rgb[r] = toRgb[r][0] * xyz[0] + toRgb[r][1] * xyz[1] + toRgb[r][2] * xyz[2];
    return rgb;
}

bool inGamut(const Vec& rgb)
{
    constexpr double kSlack = 1e-9;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -kSlack && c <= 1.0 + kSlack; });
}

// Linear RGB of (L*, a*, b*); a colour outside the gamut keeps its lightness and hue and loses chroma
// until it fits, so that black and white rows of the inverse stay black and white.
Vec inGamutLinear(const Matrix& toRgb, double L, double a, double b)
{
    const Vec direct = labToLinear(toRgb, L, a, b);
    if (inGamut(direct))
        return direct;
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (inGamut(labToLinear(toRgb, L, a * mid, b * mid)) ? lo : hi) = mid;
    }
    return labToLinear(toRgb, L, a * lo, b * lo);
}

std::uint8_t toByte(double v)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

std::size_t offset(int i0, int i1, int i2)
{
    return static_cast<std::size_t>(3 * i0 + 48 * i1 + 768 * i2);
}

struct Anchor {
    bool forward;
    int grid[3];
    std::uint8_t entry[3];
};

// Entries that fix the encoding's meaning; the model gives most of them, these rows make all of them exact.
constexpr Anchor kAnchors[] = {
    {true, {0, 0, 0}, {0, 128, 128}},    {true, {15, 15, 15}, {255, 128, 128}}, {true, {8, 8, 8}, {163, 128, 128}},
    {true, {15, 0, 0}, {144, 208, 208}}, {true, {0, 15, 0}, {214, 51, 207}},    {true, {0, 0, 15}, {104, 158, 33}},
    {false, {0, 0, 0}, {0, 0, 181}},     {false, {8, 8, 8}, {125, 104, 95}},    {false, {15, 15, 15}, {255, 7, 7}},
};

void buildTables(std::vector<std::uint8_t>& forward, std::vector<std::uint8_t>& inverseTable, bool report)
{
    const Matrix toXyz = rgbToXyz();
    const Matrix toRgb = inverse(toXyz);
    forward.assign(kTableBytes, 0);
    inverseTable.assign(kTableBytes, 0);
    for (int i2 = 0; i2 < kGrid; ++i2)
        for (int i1 = 0; i1 < kGrid; ++i1)
            for (int i0 = 0; i0 < kGrid; ++i0) {
                // Forward: grid point i stands for the RGB value i / 15.
                const Vec rgb{std::pow(i0 / 15.0, kGamma), std::pow(i1 / 15.0, kGamma), std::pow(i2 / 15.0, kGamma)};
                Vec xyz{};
                for (int r = 0; r < 3; ++r)
                    xyz[r] = toXyz[r][0] * rgb[0] + toXyz[r][1] * rgb[1] + toXyz[r][2] * rgb[2];
                const double fx = labF(xyz[0] / kWhite[0]), fy = labF(xyz[1] / kWhite[1]),
                             fz = labF(xyz[2] / kWhite[2]);
                std::uint8_t* f = &forward[offset(i0, i1, i2)];
                f[0] = toByte((116.0 * fy - 16.0) * 2.55);
                f[1] = toByte(128.0 + kScaleA * 500.0 * (fx - fy));
                f[2] = toByte(128.0 + kScaleB * 200.0 * (fy - fz));

                // Inverse: grid point i stands for the byte 17 i of L, a and b.
                const Vec lin =
                    inGamutLinear(toRgb, i0 * 17 / 2.55, (i1 * 17 - 128) / kScaleA, (i2 * 17 - 128) / kScaleB);
                std::uint8_t* v = &inverseTable[offset(i0, i1, i2)];
                for (int r = 0; r < 3; ++r)
                    v[r] = toByte(255.0 * std::pow(std::clamp(lin[r], 0.0, 1.0), 1.0 / kGamma));
            }
    for (const Anchor& anchor : kAnchors) {
        std::uint8_t* e =
            &(anchor.forward ? forward : inverseTable)[offset(anchor.grid[0], anchor.grid[1], anchor.grid[2])];
        if (report && (e[0] != anchor.entry[0] || e[1] != anchor.entry[1] || e[2] != anchor.entry[2]))
            std::printf("%s (%d, %d, %d): model gives (%d, %d, %d), set to (%d, %d, %d)\n",
                        anchor.forward ? "forward" : "inverse", anchor.grid[0], anchor.grid[1], anchor.grid[2], e[0],
                        e[1], e[2], anchor.entry[0], anchor.entry[1], anchor.entry[2]);
        for (int k = 0; k < 3; ++k)
            e[k] = anchor.entry[k];
    }
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--report")) {
        std::fprintf(stderr, "usage: make_lab_tables OUTPUT_FOLDER [--report]\n");
        return 2;
    }
    std::vector<std::uint8_t> forward, inverseTable;
    buildTables(forward, inverseTable, argc == 3);
    const std::string folder = argv[1];
    for (const auto& [name, bytes] :
         {std::pair{"lab_forward.bin", &forward}, std::pair{"lab_inverse.bin", &inverseTable}}) {
        const std::string path = folder + "/" + name;
        if (!writeFile(path, *bytes)) {
            std::fprintf(stderr, "make_lab_tables: error: %s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
