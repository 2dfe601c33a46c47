// Writes noise_permutation.bin: the 256-entry permutation of the gradient noise, each entry
// a little-endian unsigned 16-bit value. Usage: make_noise_permutation OUTPUT_FOLDER
#include <cstdio>
#include <string>

namespace {

// The permutation published with the 2002 reference implementation of improved gradient noise.
const int kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

}  // namespace

// Exit status is 2 for wrong usage, 1 for a failed check or file error, and 0 only once the file
// has closed cleanly. The table is checked before the output is opened, so a bad table leaves an
// existing file untouched.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_noise_permutation OUTPUT_FOLDER\n");
        return 2;
    }
    bool seen[256] = {};
    for (int v : kPermutation) {
        // The range tests come first because v indexes seen. With 256 entries, all in range and
        // none repeated, every value must occur exactly once, so no later search for missing
        // values is needed.
        if (v < 0 || v > 255 || seen[v]) {
            std::fprintf(stderr, "make_noise_permutation: the table is not a permutation of 0..255\n");
            return 1;
        }
        seen[v] = true;
    }
    const std::string path = std::string(argv[1]) + "/noise_permutation.bin";
    // Binary mode matters: on Windows, text mode would write the entry 10 as two bytes and shift
    // everything after it.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_noise_permutation: cannot create %s\n", path.c_str());
        return 1;
    }
    unsigned char bytes[512];
    for (int i = 0; i < 256; ++i) {
        // Splitting by hand puts the low byte first on any host; the first entry, 151, becomes the
        // bytes 151, 0.
        bytes[2 * i] = static_cast<unsigned char>(kPermutation[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(kPermutation[i] >> 8);
    }
    const bool ok = std::fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes;
    // fclose is tested first so that the file is closed even after a short write, and because
    // buffered bytes may fail only when flushed here.
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "make_noise_permutation: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
