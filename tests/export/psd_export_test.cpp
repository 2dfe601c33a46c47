// The PSD writer against the byte vectors, whole documents read back field by field at every depth,
// keywords, size choices, failures, and the documents as outside programs read them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <regex>
#include <thread>

#include "files/psd_export.h"
#include "files/website.h"
#include "resources/glue_modes.h"
#include "io/software_metadata.h"
#include "tests/export/psd_reader.h"
#include "tests/support/jpeg_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/vectors.h"

namespace {

using psdtest::Bytes;
using psdtest::Document;

// Words without an equals sign are skipped and the split falls on the first one, so "depthBytes=1
// x width=3" gives depthBytes 1 and width 3. A value cannot hold a space, and if a key comes twice
// the later value wins.
std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> out;
    for (const std::string& word : testsupport::split(text, ' ')) {
        const auto eq = word.find('=');
        if (eq != std::string::npos)
            out[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return out;
}

// Sets just the three fields that decide the layout and leaves the others at the defaults of
// PsdExportSpec, so the keyword list is whatever the struct starts with until a test calls
// buildPsdKeywords.
PsdExportSpec specOf(int depthBytes, int width, int height)
{
    PsdExportSpec spec;
    spec.depthBytes = depthBytes;
    spec.width = width;
    spec.height = height;
    return spec;
}

// A known picture: every channel varies with position, with fully transparent pixels at (0, 0) and
// (8, 0), full values at (1, 0), and for 16 bits the values 32768 and 16384 at (2, 0).
void fillKnownPicture(TiledImage& image)
{
    const std::int32_t w = image.levelWidth[0], h = image.levelHeight[0];
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            // The different multipliers keep the channels from matching, so a swapped channel, row
            // or column shows up. At (1, 1) this gives r 48, g 89, b 48 and a 89, before the
            // special pixels are applied.
            const std::int32_t r = (x * 37 + y * 11) % 256, g = (x * 5 + y * 71 + 13) % 256,
                               b = (x * 101 + y * 3 + 200) % 256;
            // By the formula the alpha would be 7 at (0, 0) and 239 at (8, 0). Both are forced to
            // 0 so that the composite shows nothing but its background there, one pixel in a white
            // square and one in a grey one.
            std::int32_t a = (x * 29 + y * 53 + 7) % 256;
            if (y == 0 && (x == 0 || x == 8))
                a = 0;
            switch (image.format) {
            case PixelFormat::Rgba8:
                putPixelRgba8(x, y, image, 0, y == 0 && x == 1 ? 255 : r, g, b, y == 0 && x == 1 ? 255 : a);
                break;
            case PixelFormat::Rgba16: {
                // The 16-bit image runs from 0 to 32768, and 255 * 128 is just 32640, so the
                // formula never reaches full value by itself. That is why (1, 0) is set to 32768
                // by hand: it is the one value the writer cannot simply double.
                std::int32_t r16 = r * 128, a16 = a * 128;
                if (y == 0 && x == 1)
                    r16 = a16 = 32768;
                if (y == 0 && x == 2)
                    r16 = 16384;
                // The added 5 puts something in the low bits of green. Without it the stored
                // values would be multiples of 128, and a writer that dropped low bits could still
                // pass.
                putPixelRgba16(x, y, image, 0, r16, g * 128 + 5, b * 128, a16);
                break;
            }
            case PixelFormat::RgbaFloat:
                // Red runs from -1 to about 2.98 and blue up to 892.5, so negative values and
                // values above one have to come through a 32-bit export without being clamped.
                putPixelRgbaFloat(x, y, image, 0, static_cast<float>(r) / 64.0f - 1.0f, static_cast<float>(g) / 255.0f,
                                  static_cast<float>(b) * 3.5f, static_cast<float>(a) / 255.0f);
                break;
            }
        }
}

// The lambda keeps the pointer itself, so a counter passed in must outlive the sources and any
// copy of them. With null the picture is still drawn and nothing is counted.
PsdDocumentSources knownSources(int* renders = nullptr)
{
    PsdDocumentSources sources;
    sources.render = [renders](TiledImage& image) {
        fillKnownPicture(image);
        if (renders != nullptr)
            ++*renders;
    };
    // The date is written into the document, so it must stay fixed: the IPTC checks expect
    // 20261220 and the whole-document hashes depend on it.
    sources.date = {2026, 12, 20};
    return sources;
}

// The check on the write does not end the test, so the file is read back even after a failure and
// the caller sees what was left. Calls with the same name in one scratch folder overwrite each
// other.
Bytes writeAndRead(const ScratchFolder& scratch, const PsdExportSpec& spec, const PsdDocumentSources& sources,
                   const std::string& name = "out.psd")
{
    const std::string path = scratch.file(name);
    EXPECT_EQ(writePsdFile(path.c_str(), spec, sources), 0);
    return fileBytes(path);
}

// Samples are compared as bit patterns, which is what the 32-bit planes hold. Comparing as floats
// would let -0.0 pass for 0.0 and would fail a NaN that was copied correctly.
std::uint32_t floatBits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A small but well-formed ICC profile (v2 display profile with one description tag).
Bytes smallIccProfile()
{
    // The profile is built in three parts: a 128-byte header, a 16-byte tag table and the
    // description tag of 116 bytes, 260 bytes in all. The header is filled by offset, the other
    // parts are appended.
    Bytes p(128, 0);
    // Writes big-endian, highest byte first, as ICC profiles require. It overwrites bytes that are
    // already there and does not grow the buffer, so the position plus 4 must lie inside it.
    auto put32At = [&p](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    auto tag = [](const char* s) {
        return std::uint32_t(s[0]) << 24 | std::uint32_t(s[1]) << 16 | std::uint32_t(s[2]) << 8 | std::uint32_t(s[3]);
    };
    put32At(8, 0x02100000);
    put32At(12, tag("mntr"));
    put32At(16, tag("RGB "));
    put32At(20, tag("XYZ "));
    put32At(36, tag("acsp"));
    put32At(68, 0x0000F6D6);
    put32At(72, 0x00010000);
    put32At(76, 0x0000D32D);
    const std::string description = "Prismatoria test profile";
    Bytes desc = {'d', 'e', 's', 'c', 0, 0, 0, 0};
    // The count includes the closing zero: 24 characters and the zero make 25. It has to be kept
    // in step with the push_back(0) after the text.
    const auto n = static_cast<std::uint32_t>(description.size() + 1);
    for (int i = 0; i < 4; ++i)
        desc.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * i)));
    desc.insert(desc.end(), description.begin(), description.end());
    desc.push_back(0);
    // These zeros fill the fields of the tag after the plain text, left empty. The tag is then 8 +
    // 4 + 25 + 78 = 115 bytes long, and the loop below pads it to 116.
    desc.insert(desc.end(), 4 + 4 + 2 + 1 + 67, 0);
    while (desc.size() % 4 != 0)
        desc.push_back(0);
    // One count of 4 bytes followed by one 12-byte entry of signature, offset and size. Only the
    // lowest byte of the count is set, which gives one tag.
    Bytes table(4 + 12, 0);
    table[3] = 1;
    // The tag data starts right behind the header and the table, at byte 144. A second table entry
    // would move it by 12 and this sum would have to follow.
    const std::uint32_t offset = 128 + 16;
    for (int i = 0; i < 4; ++i) {
        table[4 + i] = static_cast<std::uint8_t>(tag("desc") >> (24 - 8 * i));
        table[8 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
        table[12 + i] = static_cast<std::uint8_t>(desc.size() >> (24 - 8 * i));
    }
    p.insert(p.end(), table.begin(), table.end());
    p.insert(p.end(), desc.begin(), desc.end());
    // The total length goes in last, because it is known only once the table and the tag have been
    // appended. It comes to 260.
    put32At(0, static_cast<std::uint32_t>(p.size()));
    return p;
}

// Each row names a piece of the format and the inputs that produce it. Pieces of a document are
// cut from a file that was really written, while the sample and composite rows call the conversion
// functions directly. Both end as bytes and are compared as hex.
TEST(PsdVectors, FixedPiecesMatchEveryRow)
{
    const auto table = testsupport::loadVectors("bytes.tsv");
    ScratchFolder scratch;
    std::map<std::string, Document> documents;  // by "depth width height"
    std::map<std::string, Bytes> fileBytesBySize;
    // Writes and parses a document the first time a size is asked for and reuses it after that.
    // The returned reference stays valid while more documents are added, because std::map does not
    // move its elements. The checks inside are EXPECT since ASSERT needs a function that returns
    // void.
    auto documentFor = [&](int depth, int width, int height) -> const Document& {
        const std::string key = std::to_string(depth) + " " + std::to_string(width) + " " + std::to_string(height);
        auto found = documents.find(key);
        if (found == documents.end()) {
            fileBytesBySize[key] = writeAndRead(scratch, specOf(depth, width, height), knownSources());
            Document doc;
            EXPECT_TRUE(psdtest::parseDocument(fileBytesBySize[key], doc)) << key;
            found = documents.emplace(key, doc).first;
        }
        return found->second;
    };

    int checked = 0;
    for (const auto& row : table.rows) {
        const std::string& name = row["name"];
        if (name.rfind("psd", 0) != 0)
            continue;
        // An empty piece is marked by its length, so the hex column is not parsed for such a row.
        const Bytes expected = row["length"] == "0" ? Bytes{} : testsupport::hexToBytes(row["hex"]);
        // Guards the table itself: a hex string cut short or mistyped is reported with its line
        // before it can be taken for an error of the writer.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(testsupport::toInt(row["length"]))) << "line " << row.line;
        const auto kv = keyValues(row["inputs"]);
        // A row that leaves out an input gets depth 4, width 3 or height 2. Changing these
        // defaults changes what such rows are compared with.
        const int depth = kv.count("depthBytes") ? static_cast<int>(testsupport::toInt(kv.at("depthBytes"))) : 4;
        const int width = kv.count("width") ? static_cast<int>(testsupport::toInt(kv.at("width"))) : 3;
        const int height = kv.count("height") ? static_cast<int>(testsupport::toInt(kv.at("height"))) : 2;
        Bytes actual;
        if (name == "psdHeader") {
            actual = documentFor(depth, width, height).header;
        } else if (name == "psdColourModeData") {
            actual = documentFor(depth, width, height).colourModeData;
        } else if (name.rfind("psd_res", 0) == 0) {
            // The number starts after the seven characters of "psd_res", so "psd_res1005" asks for
            // resource 1005. stoi stops at the first character that is not a digit.
            const int id = std::stoi(name.substr(7));
            const auto* resource = documentFor(depth, width, height).resource(id);
            ASSERT_NE(resource, nullptr) << name;
            actual = resource->whole;
        } else if (name == "psdLayerRecord") {
            actual = documentFor(depth, width, height).layerRecord;
        } else if (name == "psdLayerSectionHead") {
            // documentFor has to run before the lookup below, since it is what stores the file's
            // bytes under the same key. The parsed document supplies the positions and the stored
            // bytes supply the content.
            const Document& doc = documentFor(depth, width, height);
            const Bytes& bytes =
                fileBytesBySize[std::to_string(depth) + " " + std::to_string(width) + " " + std::to_string(height)];
            actual.assign(bytes.begin() + static_cast<long>(doc.layerSectionStart),
                          bytes.begin() + static_cast<long>(doc.layerRecordStart));
        } else if (name == "psdLayerSectionTail") {
            // The tail is whatever lies between the end of the layer's data and the end of the
            // section, so surplus or absent closing bytes show up here even where the planes are
            // right.
            const Document& doc = documentFor(depth, width, height);
            const Bytes& bytes =
                fileBytesBySize[std::to_string(depth) + " " + std::to_string(width) + " " + std::to_string(height)];
            actual.assign(bytes.begin() + static_cast<long>(doc.layerDataEnd),
                          bytes.begin() + static_cast<long>(doc.layerSectionEnd));
        } else if (name == "psdComposite8" || name == "psdComposite16") {
            const auto row0 = static_cast<int>(testsupport::toInt(kv.at("row")));
            const auto col = static_cast<int>(testsupport::toInt(kv.at("column")));
            const auto ch = static_cast<int>(testsupport::toInt(kv.at("channel")));
            const auto a = static_cast<int>(testsupport::toInt(kv.at("alpha")));
            if (name == "psdComposite8") {
                actual = {psdComposite8(row0, col, ch, a)};
            } else {
                const std::uint16_t v = psdComposite16(row0, col, ch, a);
                // The table holds bytes in file order, so the 16-bit result is split with the high
                // byte first: 0x8000 becomes 80 00.
                actual = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            }
        } else if (name == "psdSample16") {
            // The value is the last word of the inputs. When there is no space rfind gives npos,
            // adding 1 wraps to 0, and the whole text is taken as the number.
            const auto value = static_cast<int>(testsupport::toInt(row["inputs"].substr(row["inputs"].rfind(' ') + 1)));
            const std::uint16_t v = psdSample16(value);
            actual = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        } else {
            // A psd row that no branch knows is a failure and is not counted, so a new kind of row
            // cannot be added to the table without a check for it.
            ADD_FAILURE() << "unknown row " << name;
            continue;
        }
        EXPECT_EQ(testsupport::bytesToHex(actual), testsupport::bytesToHex(expected))
            << name << " " << row["inputs"] << " (line " << row.line << ")";
        ++checked;
    }
    // Comparing the count with the number of psd rows keeps the test from passing when the loop
    // checked too few of them, or none at all.
    EXPECT_TRUE(testsupport::comparedEveryRow(table, checked, testsupport::rowsWhere("name", "psd", true)));
}

// The layer planes hold the picture converted sample by sample, and the composite follows it.
TEST(PsdDocument, EveryDepthReadsBackSampleForSample)
{
    ScratchFolder scratch;
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const int width = 19, height = 11;
        int renders = 0;
        const Bytes bytes = writeAndRead(scratch, specOf(depth, width, height), knownSources(&renders));
        // One render per document: the layer planes and the composite must both come from the same
        // image.
        EXPECT_EQ(renders, 1);
        Document doc;
        ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
        // The 16-bit document carries a fourth composite plane, checked below to be 65535 at every
        // pixel. The other two depths have red, green and blue only.
        EXPECT_EQ(doc.channels, depth == 2 ? 4 : 3);
        ASSERT_EQ(doc.compositePlanes.size(), static_cast<std::size_t>(doc.channels));

        TiledImage expected;
        // The same picture is drawn into an image of the pixel format the depth calls for, so the
        // expected samples start from the values the writer was given and the test covers just the
        // conversion and the layout.
        ASSERT_TRUE(allocateTiledImage(expected, width, height, psdPixelFormat(depth), kEdgeModeClamp));
        fillKnownPicture(expected);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                std::uint32_t layer[4], composite[3];  // red, green, blue, transparency / red, green, blue
                if (depth == 1) {
                    const IntChannels p = getPixelRgba8(x, y, expected, 0);
                    const std::int32_t v[4] = {p.r, p.g, p.b, p.a};
                    for (int c = 0; c < 4; ++c)
                        layer[c] = static_cast<std::uint32_t>(v[c]);
                    for (int c = 0; c < 3; ++c) {
                        // The background is a board of 8 x 8 squares: bit 3 of x ^ y is clear at
                        // (0, 0) and (8, 8), which are white, and set at (8, 0), which is grey.
                        const int bg = ((x ^ y) & 8) == 0 ? 255 : 204;
                        // Integer division cuts the fraction off, and the writer must do the same.
                        // At (1, 1) red is 48 and alpha 89 over white: (255 * 166 + 48 * 89) / 255
                        // = 46602 / 255 = 182.75, stored as 182.
                        composite[c] = static_cast<std::uint32_t>((bg * (255 - p.a) + v[c] * p.a) / 255);
                    }
                } else if (depth == 2) {
                    const IntChannels p = getPixelRgba16(x, y, expected, 0);
                    const std::int32_t v[4] = {p.r, p.g, p.b, p.a};
                    // Doubling maps 0..32768 to the 16-bit range, except that 32768 would become
                    // 65536 and wrap to 0, so it is stored as 65535. 32767 becomes 65534.
                    for (int c = 0; c < 4; ++c)
                        layer[c] = v[c] == 32768 ? 65535u : static_cast<std::uint32_t>(2 * v[c]);
                    for (int c = 0; c < 3; ++c) {
                        // These are the 8-bit squares times 128: 255 gives 32640 and 204 gives
                        // 26112.
                        const int bg = ((x ^ y) & 8) == 0 ? 32640 : 26112;
                        // The two weights add up to 32768, so the shift by 15 divides by their sum
                        // and the total stays within 2^30, inside an int. At (2, 0) red is 16384
                        // and alpha 8320: the sum is 934297600, which shifts to 28512 and is
                        // stored as 57024.
                        const int mixed = (p.a * v[c] + bg * (32768 - p.a)) >> 15;
                        composite[c] = mixed == 32768 ? 65535u : static_cast<std::uint32_t>(2 * mixed);
                    }
                    EXPECT_EQ(doc.compositePlanes[3][i], 65535u);
                } else {
                    const FloatChannels p = getPixelRgbaFloat(x, y, expected, 0);
                    const float v[4] = {p.r, p.g, p.b, p.a};
                    for (int c = 0; c < 4; ++c)
                        layer[c] = floatBits(v[c]);
                    // At 32 bits the composite takes the colours as they are. No background is
                    // mixed in, and alpha has no effect on it.
                    for (int c = 0; c < 3; ++c)
                        composite[c] = floatBits(v[c]);
                }
                // The layer's planes begin with transparency, then red, green and blue, while the
                // expected samples have alpha last. Hence index 3 against plane 0 and the shift by
                // one below.
                EXPECT_EQ(doc.layerPlanes[0][i], layer[3]) << x << "," << y;
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ(doc.layerPlanes[1 + c][i], layer[c]) << x << "," << y << " c" << c;
                    EXPECT_EQ(doc.compositePlanes[c][i], composite[c]) << x << "," << y << " c" << c;
                }
            }
        // The image is released by hand, so nothing between the allocation and this line may leave
        // the test early. The pixel checks are EXPECT for that reason as well: an ASSERT would
        // return past this call.
        releaseTiledImage(expected);
    }
}

TEST(PsdDocument, SmallExportsHaveTheStatedLengthsAndSamples)
{
    ScratchFolder scratch;
    // 3 x 2 at 8 bits: layer info 148, section 156, composite of 3 planes of 6 bytes.
    {
        const Bytes bytes = writeAndRead(scratch, specOf(1, 3, 2), knownSources());
        Document doc;
        ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
        EXPECT_EQ(doc.channels, 3);
        // The length is made of 2 + 114 bytes ahead of the planes and four planes of 2 + 6 bytes:
        // 116 + 32 = 148. The section adds 4 bytes before and 4 after it, which gives 156.
        EXPECT_EQ(doc.layerInfoLength, 148u);
        EXPECT_EQ(doc.layerSectionLength, 156u);
        EXPECT_EQ(bytes.size() - (doc.layerSectionEnd), 2u + 3 * 6);
        // A transparent pixel at column 0 shows the white square, at column 8 of a wider export the grey one.
        EXPECT_EQ(doc.compositePlanes[0][0], 255u);
        EXPECT_EQ(doc.compositePlanes[1][0], 255u);
        EXPECT_EQ(doc.compositePlanes[2][0], 255u);
    }
    {
        const Bytes bytes = writeAndRead(scratch, specOf(1, 12, 3), knownSources(), "wide.psd");
        Document doc;
        ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
        // The export is 12 wide so that column 8 exists. Index 8 is the pixel (8, 0), which is
        // fully transparent and lies in a grey square.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(doc.compositePlanes[c][8], 204u);
    }
    // 16 bits: four composite planes, the layer's 32768 stored as 65535 and 16384 as 32768.
    {
        const Bytes bytes = writeAndRead(scratch, specOf(2, 3, 2), knownSources(), "deep.psd");
        Document doc;
        ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
        EXPECT_EQ(doc.channels, 4);
        // Index 1 is the pixel (1, 0), where red and alpha are both 32768. Plane 1 is red and
        // plane 0 is transparency.
        EXPECT_EQ(doc.layerPlanes[1][1], 65535u);
        EXPECT_EQ(doc.layerPlanes[0][1], 65535u);
        EXPECT_EQ(doc.layerPlanes[1][2], 32768u);
        for (std::uint32_t v : doc.compositePlanes[3])
            EXPECT_EQ(v, 65535u);
    }
}

// Reads the IPTC records of resource 1028: (dataset, data) pairs.
std::vector<std::pair<int, std::string>> iptcRecords(const Bytes& data)
{
    std::vector<std::pair<int, std::string>> out;
    std::size_t i = 0;
    // A record has five bytes ahead of its data: the marker 0x1C, the record number, the dataset
    // and a two-byte length. The loop ends at the first byte that is not a marker, so a closing
    // pad byte is not read as a record.
    while (i + 5 <= data.size() && data[i] == 0x1C) {
        EXPECT_EQ(data[i + 1], 2);
        // The length is big-endian and counts the data alone, so the next record starts at i + 5 +
        // n.
        const std::size_t n = std::size_t{data[i + 3]} << 8 | data[i + 4];
        out.emplace_back(data[i + 2], std::string(data.begin() + static_cast<long>(i + 5),
                                                  data.begin() + static_cast<long>(i + 5 + n)));
        i += 5 + n;
    }
    EXPECT_LE(data.size() - i, 1u) << "only a pad byte may follow the records";
    return out;
}

// Runs the depth with the fewest extra entries and the one that adds both resources and keywords,
// then a document without a profile. Order matters in both lists, so they are compared whole.
TEST(PsdDocument, ResourcesComeInOrderWithProfileUrlAndMetadata)
{
    ScratchFolder scratch;
    const Bytes icc = smallIccProfile();
    for (int depth : {1, 4}) {
        PsdExportSpec spec = specOf(depth, 5, 4);
        Settings settings{};
        settings.shape = kShapePoints;
        settings.stripeKind = 2;
        settings.merge = 3;
        settings.glue = 4;
        // The depth must already be in the spec here, because the keywords depend on it: depth 4
        // brings in the two HDR entries.
        buildPsdKeywords(spec, settings);
        PsdDocumentSources sources = knownSources();
        sources.iccProfile = icc;
        const Bytes bytes = writeAndRead(scratch, spec, sources);
        Document doc;
        ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
        std::vector<int> ids;
        for (const auto& r : doc.resources)
            ids.push_back(r.id);
        // The 32-bit document has two more resources, 1069 and 1072, placed between 1058 and 1024.
        // The others keep their order.
        if (depth == 4)
            EXPECT_EQ(ids, (std::vector<int>{1001, 1005, 1011, 1016, 1035, 1039, 1028, 1058, 1069, 1072, 1024, 1026}));
        else
            EXPECT_EQ(ids, (std::vector<int>{1001, 1005, 1011, 1016, 1035, 1039, 1028, 1058, 1024, 1026}));
        EXPECT_EQ(std::string(doc.resource(1035)->data.begin(), doc.resource(1035)->data.end()), kWebsiteAddress);
        EXPECT_EQ(doc.resource(1039)->data, icc);
        const auto records = iptcRecords(doc.resource(1028)->data);
        // The length 2 is given because the data begins with a zero byte. Built from the literal
        // alone, the string would end there and be empty.
        std::vector<std::pair<int, std::string>> expected = {{0, std::string("\0\2", 2)},
                                                             {115, kWebsiteAddress},
                                                             {55, "20261220"},
                                                             {120, "Made with Prismatoria"},
                                                             {25, "Prismatoria"}};
        if (depth == 4) {
            expected.emplace_back(25, "HDR");
            expected.emplace_back(25, "high dynamic range");
        }
        // Stripe kind 2 becomes the letter b, merge 3 keeps its number, and glue 4 appears under
        // its name. They follow the HDR entries when those are present.
        for (const char* k : {"points", "stripe_b", "merge_3", "difference"})
            expected.emplace_back(25, k);
        EXPECT_EQ(records, expected);
        EXPECT_EQ(doc.resource(1028)->data.size() % 2, 0u);
    }
    // Without a profile there is no profile block.
    const Bytes bytes = writeAndRead(scratch, specOf(1, 2, 2), knownSources(), "noicc.psd");
    Document doc;
    ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
    EXPECT_EQ(doc.resource(1039), nullptr);
    EXPECT_NE(doc.resource(1028), nullptr);
}

// The profile helper gives 260 bytes, so one more makes the length odd. The data must come back as
// 261 bytes without the pad, and 1026, the last resource, can be found only if the blocks after
// the profile are still aligned.
TEST(PsdDocument, AnOddProfileIsPaddedSoLaterBlocksStayReadable)
{
    ScratchFolder scratch;
    Bytes icc = smallIccProfile();
    icc.push_back(0x5A);
    PsdDocumentSources sources = knownSources();
    sources.iccProfile = icc;
    const Bytes bytes = writeAndRead(scratch, specOf(1, 2, 2), sources);
    Document doc;
    ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
    EXPECT_EQ(doc.resource(1039)->data, icc);
    EXPECT_NE(doc.resource(1026), nullptr);
}

TEST(PsdKeywords, ListFollowsTheSettings)
{
    struct Case {
        int depth, shape, stripeKind, merge, glue;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {1, kShapeCircles, 1, 1, 1, {"circles", "stripe_a", "merge_1"}},
        {1, kShapePoints, 4, 4, 4, {"points", "stripe_d", "merge_4", "difference"}},
        {4, kShapeTVs, 3, 2, 1, {"HDR", "high dynamic range", "TVs", "stripe_c", "merge_2"}},
        {2, kShapeFleurons, 2, 3, 29, {"fleurons", "stripe_b", "merge_3", std::string(glueModeName(29))}},
        // Out-of-range fields add nothing; an unknown glue number has no name to add.
        {1, 0, 5, 0, 99, {}},
        {1, 8, 0, 5, 0, {}},
    };
    for (const Case& c : cases) {
        PsdExportSpec spec = specOf(c.depth, 2, 2);
        // The old entry must be gone afterwards: buildPsdKeywords replaces the list and does not
        // add to it, so calling it twice on a spec does not pile up keywords.
        spec.keywords = {"left over"};
        Settings s{};
        s.shape = c.shape;
        s.stripeKind = c.stripeKind;
        s.merge = c.merge;
        s.glue = c.glue;
        buildPsdKeywords(spec, s);
        EXPECT_EQ(spec.keywords, c.expected) << c.shape << " " << c.glue;
    }
}

TEST(PsdKeywords, GlueNamesThatAPreviousEntryBeginsWithAreLeftOut)
{
    // Every glue name is added unless an entry already present begins with it, ignoring case.
    for (int glue = 2; glue <= kGlueModeCount; ++glue) {
        // Depth 4 is used so that the two HDR entries are among the earlier ones a glue name can
        // collide with.
        PsdExportSpec spec = specOf(4, 2, 2);
        Settings s{};
        s.shape = kShapeSquares;
        s.stripeKind = 1;
        s.merge = 1;
        s.glue = glue;
        buildPsdKeywords(spec, s);
        std::string name(glueModeName(glue));
        bool shadowed = false;
        for (const char* earlier : {"HDR", "high dynamic range", "squares", "stripe_a", "merge_1"}) {
            std::string e = earlier, n = name;
            for (auto& ch : e)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            for (auto& ch : n)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // The test is whether the earlier entry begins with the glue name, not the other way
            // round: a name "high" would be left out because of "high dynamic range". An empty
            // name matches at once and counts as left out.
            shadowed = shadowed || e.rfind(n, 0) == 0;
        }
        // A name that was added must be the last entry, otherwise the last entry is merge_1. Names
        // of 50 characters or more are also expected to be absent.
        EXPECT_EQ(spec.keywords.back() == name, !shadowed && !name.empty() && name.size() < 50) << name;
    }
}

TEST(PsdSize, ChoicesClampToTheDocumentLimits)
{
    struct Case {
        int mode, w0, h0, width, height, expectW, expectH;
    };
    const Case cases[] = {
        {1, 400, 300, 7, 7, 400, 300},  // same size ignores the fields
        {1, 1, 40000, 0, 0, 2, 30000},
        {2, 400, 300, 800, 1, 800, 600},  // same proportions: height from the width
        {2, 400, 300, 1, 150, 2, 2},
        {2, 0, 300, 50, 70, 50, 70},  // no input width: the height field stays
        {2, 3, 30000, 30000, 0, 30000, 30000},
        {3, 400, 300, 100, 100, 100, 100},  // custom
        {3, 400, 300, -5, 0, 2, 2},
        {3, 400, 300, 30001, 2147483647, 30000, 30000},
        {9, 640, 480, 1, 1, 640, 480},  // an unknown mode counts as same size
    };
    for (const Case& c : cases) {
        // Sides end up between 2 and 30000. In mode 2 the height follows the input's proportions:
        // 800 * 300 / 400 = 600. With an input of 3 x 30000 and a width of 30000 the height would
        // be 300000000 and is cut to 30000.
        const PsdSize s = choosePsdSize(c.mode, c.w0, c.h0, c.width, c.height);
        EXPECT_EQ(s.width, c.expectW) << c.mode << " " << c.width;
        EXPECT_EQ(s.height, c.expectH) << c.mode << " " << c.height;
    }
    ParameterBlock block{};
    block.psdWidth = 640;
    block.psdHeight = 480;
    // Bit depths 8, 16 and 32 become 1, 2 and 4 bytes. Other numbers, here 1 and 64, fall back to
    // 8-bit.
    for (auto [bits, bytes] : {std::pair{8, 1}, {16, 2}, {32, 4}, {1, 1}, {64, 1}}) {
        const PsdExportSpec spec = makePsdExportSpec(block, bits);
        EXPECT_EQ(spec.depthBytes, bytes);
        EXPECT_EQ(spec.width, 640);
        EXPECT_EQ(spec.height, 480);
        EXPECT_EQ(spec.channelMode, 4);
        EXPECT_EQ(spec.layerCount, 1);
        EXPECT_EQ(spec.exportKind, kPsdExportKind);
    }
}

TEST(PsdFailures, NothingIsWrittenWhenTheFileOrTheSizeIsUnusable)
{
    ScratchFolder scratch;
    int renders = 0;
    const std::string missing = scratch.file("no such folder/out.psd");
    // The folder does not exist in this call, and in the next one the path is itself a folder.
    // Both have to be reported before any rendering, which the count at the end confirms.
    EXPECT_EQ(writePsdFile(missing.c_str(), specOf(1, 4, 4), knownSources(&renders)), kFileCannotOpen);
    EXPECT_EQ(writePsdFile(scratch.path.c_str(), specOf(1, 4, 4), knownSources(&renders)), kFileCannotOpen);
    // The first three have a side out of range and the fourth a depth that is not 1, 2 or 4. The
    // last two have allowed sides but too many pixels: 900000000 at 16 bits and 400000000 at 32
    // bits.
    for (const PsdExportSpec& bad : {specOf(1, 0, 4), specOf(1, 4, -1), specOf(1, 30001, 2), specOf(3, 4, 4),
                                     specOf(2, 30000, 30000), specOf(4, 20000, 20000)}) {
        const std::string path = scratch.file("bad.psd");
        EXPECT_EQ(writePsdFile(path.c_str(), bad, knownSources(&renders)), kPsdUnsupportedSize)
            << bad.depthBytes << " " << bad.width << "x" << bad.height;
        // The size must be checked before the file is opened, or a refused export would leave an
        // empty file behind or destroy an older one.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(renders, 0);
}

TEST(PsdFailures, EachDepthHasThePixelLimitOfItsThirtyTwoBitLayerSection)
{
    struct Case {
        std::int32_t depthBytes, fits, over;  // the largest square that fits, the first that does not
        std::int64_t most;
    } cases[] = {{1, 30000, 30001, 1073741790}, {2, 23170, 23171, 536870892}, {4, 16383, 16384, 268435443}};
    // Four planes at the limit come just below 2^32 bytes: 4 * 1073741790 = 4294967160 at one byte
    // per sample. Squares hit that limit at 16 and 32 bits, for example 16384 x 16384 is 13 pixels
    // over, while at 8 bits the side limit of 30000 comes first.
    for (const Case& c : cases) {
        EXPECT_EQ(psdMaximumPixels(c.depthBytes), c.most) << c.depthBytes;
        EXPECT_TRUE(psdSizeFits(c.fits, c.fits, c.depthBytes)) << c.depthBytes;
        EXPECT_FALSE(psdSizeFits(c.over, c.over, c.depthBytes)) << c.depthBytes;
        // One pixel past the limit is one the writer refuses before it allocates anything.
        const std::int32_t width = c.depthBytes == 1 ? 30000 : 16384;
        const std::int32_t height = static_cast<std::int32_t>(c.most / width) + 1;
        // At 8 bits the height comes to 35792 and at 16 bits to 32768, both longer than a side may
        // be, so the side limit would decide and not the pixel count. At 32 bits it is 16384, and
        // 16383 rows must still fit.
        if (height <= kPsdMaximumSide) {
            EXPECT_TRUE(psdSizeFits(width, height - 1, c.depthBytes)) << c.depthBytes;
            EXPECT_FALSE(psdSizeFits(width, height, c.depthBytes)) << c.depthBytes;
        }
    }
    // The refusal names the limit, the largest square below it and the product of the sides that
    // were asked for, so all three numbers have to agree with psdMaximumPixels.
    EXPECT_EQ(psdSizeRefusal(30000, 30000, 2),
              "a 16-bit PSD document holds at most 536870892 pixels (23170 x 23170); 30000 x 30000 is 900000000");
    EXPECT_EQ(psdSizeRefusal(17000, 17000, 4),
              "a 32-bit PSD document holds at most 268435443 pixels (16383 x 16383); 17000 x 17000 is 289000000");
}

TEST(PsdFailures, AnExistingLongerFileIsCutAndAWriteFailureIsReported)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("old.psd");
    writeFileBytes(path, Bytes(100000, 0xAB));
    // The name is given again so that the writer opens the long file made above and not a fresh
    // out.psd.
    const Bytes bytes = writeAndRead(scratch, specOf(1, 3, 2), knownSources(), "old.psd");
    Document doc;
    EXPECT_TRUE(psdtest::parseDocument(bytes, doc));

    // A file size limit makes the writes fail part way; the writer says so instead of reporting success.
    const std::string limited = scratch.file("limited.psd");
    // The limit applies to a whole process and, once the hard limit is lowered, an ordinary
    // process cannot raise it again. Setting it in a child keeps the later tests free of it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 1000 bytes returns an error instead of killing the
        // child. The 40 x 40 export needs 11200 bytes for its planes alone, so the limit is
        // certain to be hit. _exit then leaves without running the parent's cleanup, which would
        // remove the scratch folder.
        struct rlimit limit {
            1000, 1000
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(writePsdFile(limited.c_str(), specOf(1, 40, 40), knownSources()) == kFileWriteFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the child got exactly kFileWriteFailed. Success, another error code or
    // death by a signal all fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LE(std::filesystem::file_size(limited), 1000u);
}

// Asked before the render and with every progress report, keepGoing stops the document where it says no;
// while it says yes the bytes are those of a document written without it.
TEST(PsdFailures, KeepGoingStopsTheWritingAndChangesNothingWhileItAgrees)
{
    ScratchFolder scratch;
    const PsdExportSpec spec = specOf(2, 70, 130);  // rows past 64 report within a plane
    const Bytes plain = writeAndRead(scratch, spec, knownSources(), "plain.psd");

    int asked = 0;
    PsdDocumentSources agreeing = knownSources();
    agreeing.keepGoing = [&asked] {
        ++asked;
        return true;
    };
    EXPECT_TRUE(writeAndRead(scratch, spec, agreeing, "agreeing.psd") == plain);
    // The 16-bit document has four layer planes and four composite planes, so more than 8
    // questions show that it is also asked inside a plane and not just between planes.
    ASSERT_GT(asked, 8) << "more than once per plane";

    // The three stops fall before the render, at the first question after it, and roughly in the
    // middle of the writing.
    for (const int stopAt : {1, 2, asked / 2}) {
        int renders = 0, calls = 0;
        PsdDocumentSources stopping = knownSources(&renders);
        // Says no on the call numbered stopAt: with 2 the first call gives 1 < 2, yes, and the
        // second 2 < 2, no.
        stopping.keepGoing = [&calls, stopAt] { return ++calls < stopAt; };
        const std::string path = scratch.file("stopped.psd");
        EXPECT_EQ(writePsdFile(path.c_str(), spec, stopping), kPsdStopped) << stopAt;
        EXPECT_EQ(calls, stopAt) << "nothing is asked once it said no";
        EXPECT_EQ(renders, stopAt == 1 ? 0 : 1) << "a no before the render saves the render";
        // file_size throws when there is no file, so this also shows that the file has been opened
        // by the first question and that a stopped export leaves its partial file in place.
        EXPECT_LT(std::filesystem::file_size(path), plain.size()) << stopAt;
    }
}

// Runs an outside program and returns its output and status.
std::string outside(const std::string& command, int& status)
{
    // Error output is joined to the normal output so that a failing check can print what the
    // program complained about. It must not be used where the output is raw data.
    return runCommand(command + " 2>&1", &status);
}

bool haveProgram(const char* name)
{
    int status = 0;
    runCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

TEST(PsdOutsideReaders, ImageMagickAndOpenImageIoSeeOneLayerAtEveryDepth)
{
    if (!haveProgram("identify") || !haveProgram("oiiotool"))
        GTEST_SKIP() << "ImageMagick or oiiotool missing";
    ScratchFolder scratch;
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const std::string name = "doc" + std::to_string(depth) + ".psd";
        const Bytes bytes = writeAndRead(scratch, specOf(depth, 37, 21), knownSources(), name);
        const std::string path = scratch.file(name);
        int status = 0;
        const std::string im = outside("identify -verbose '" + path + "'", status);
        EXPECT_EQ(status, 0) << im;
        EXPECT_NE(im.find("Geometry: 37x21+0+0"), std::string::npos) << im.substr(0, 2000);
        EXPECT_NE(im.find("label: layer 1"), std::string::npos);
        const std::string list = outside("identify '" + path + "'", status);
        EXPECT_EQ(status, 0) << list;
        EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;  // the composite and one layer

        const std::string png = scratch.file(name + ".png");
        // The suffix [0] picks the first image of the document, the composite. The layer is the
        // second one, as the listing above counts.
        const std::string conv = outside("/usr/bin/convert '" + path + "[0]' '" + png + "'", status);
        EXPECT_EQ(status, 0) << conv;
        const std::string back = outside("identify -format '%w %h' '" + png + "'", status);
        EXPECT_EQ(back, "37 21");

        const std::string oiio = outside("oiiotool --info -v -a '" + path + "'", status);
        EXPECT_EQ(status, 0) << oiio;
        EXPECT_NE(oiio.find("37 x   21"), std::string::npos) << oiio;
        // The sample type the reader reports must follow the depth, so a 32-bit document has to be
        // seen as float and not as integers.
        const std::string bitsWord = depth == 1 ? "uint8" : depth == 2 ? "uint16" : "float";
        EXPECT_NE(oiio.find(", " + bitsWord + " psd"), std::string::npos) << oiio;
        // OpenImageIO 2.4 reads layers only from the 8-bit layer section, not from the Lr16 and Lr32 blocks.
        if (depth == 1) {
            EXPECT_NE(oiio.find("2 subimages: 37x21 [u8,u8,u8], 37x21 [u8,u8,u8,u8]"), std::string::npos) << oiio;
            EXPECT_NE(oiio.find("oiio:subimagename: \"layer 1\""), std::string::npos) << oiio;
        }
    }
}

TEST(PsdOutsideReaders, ImageMagickGivesBackTheCompositeAtEightBits)
{
    if (!haveProgram("identify"))
        GTEST_SKIP() << "ImageMagick missing";
    ScratchFolder scratch;
    const int width = 20, height = 10;
    const Bytes bytes = writeAndRead(scratch, specOf(1, width, height), knownSources());
    Document doc;
    ASSERT_TRUE(psdtest::parseDocument(bytes, doc));
    int status = 0;
    // Called without outside, because a warning mixed into the output would shift the raw pixel
    // bytes that are compared below.
    const std::string rgb = runCommand("/usr/bin/convert '" + scratch.file("out.psd") + "[0]' -depth 8 rgb:-", &status);
    ASSERT_EQ(status, 0);
    // Has to hold before the loop, which reads up to index 599 of the 20 x 10 picture's 600 bytes.
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(width) * height * 3);
    // The program gives pixels interleaved, the document holds planes, hence 3 * i + c against
    // plane c at i. The cast is needed because char may be signed, where 204 would read as -52.
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(static_cast<std::uint8_t>(rgb[3 * i + c]), doc.compositePlanes[c][i]) << i << " c" << c;
}

// Checks that the metadata is understood by a reader that shares no code with the test's own
// parser, at each depth and with a profile embedded.
TEST(PsdOutsideReaders, ExiftoolReadsKeywordsCaptionSoftwareAndProfile)
{
    if (!haveProgram("exiftool"))
        GTEST_SKIP() << "exiftool missing";
    ScratchFolder scratch;
    const Bytes icc = smallIccProfile();
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        PsdExportSpec spec = specOf(depth, 9, 7);
        Settings s{};
        s.shape = kShapeDiamonds;
        s.stripeKind = 3;
        s.merge = 2;
        s.glue = 4;
        buildPsdKeywords(spec, s);
        PsdDocumentSources sources = knownSources();
        sources.iccProfile = icc;
        // The returned bytes are not needed, but the check inside that the write succeeded still
        // runs, and the file stays in the scratch folder for the program to read.
        writeAndRead(scratch, spec, sources);
        int status = 0;
        const std::string out =
            outside("exiftool -s -Keywords -Caption-Abstract -Software -ProfileDescription -Source -DateCreated '" +
                        scratch.file("out.psd") + "'",
                    status);
        EXPECT_EQ(status, 0) << out;
        const std::string keywords =
            depth == 4 ? "Prismatoria, HDR, high dynamic range, diamonds, stripe_c, merge_2, difference"
                       : "Prismatoria, diamonds, stripe_c, merge_2, difference";
        // The line break after the list makes the match exact at its end, so a surplus keyword
        // fails the test. The run of spaces is the program's own column layout.
        EXPECT_NE(out.find("Keywords                        : " + keywords + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Caption-Abstract                : Made with Prismatoria"), std::string::npos) << out;
        EXPECT_NE(out.find("Software                        : Prismatoria"), std::string::npos) << out;
        EXPECT_NE(out.find("ProfileDescription              : Prismatoria test profile"), std::string::npos) << out;
        EXPECT_NE(out.find("DateCreated                     : 2026:12:20"), std::string::npos) << out;
    }
}

// FNV-1a over the bytes: a short name for a whole document.
std::uint64_t documentHash(const Bytes& bytes)
{
    // The value wraps at 64 bits, which unsigned arithmetic allows, and depends on the order of
    // the bytes as well as their values. An empty document gives this starting number.
    std::uint64_t h = 14695981039346656037ull;
    for (const std::uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// Whole documents at every depth, at sizes that cross the image store's 512-pixel tiles and the 64 rows
// between progress reports, and documents stopped part way: the bytes the writer gave before its planes
// were made in bands on several threads, with and without a band runner.
TEST(PsdDocument, EveryDepthAndSizeKeepsItsBytesWithAnyBandRunner)
{
    struct Case {
        int depthBytes, width, height, stopAt;
        std::uint64_t hash;
    };
    // 517 and 1030 go past one and two tile borders in width, and 600 past one in height. A stopAt
    // of 0 means the document is finished. The hashes also rest on the known picture, the fixed
    // date and the default spec, so an intended change to any of these needs new numbers, which
    // the failure message prints in hex.
    const Case cases[] = {
        {1, 3, 2, 0, 0x412511997ecbce3dull},     {1, 517, 130, 0, 0x2a5d17dcf465ab5bull},
        {1, 1030, 70, 0, 0x7f406a0edf2cebd4ull}, {2, 517, 130, 0, 0x0a08173d9432492eull},
        {2, 1030, 70, 0, 0x7c18d7258506c250ull}, {4, 517, 130, 0, 0xc4064abcadd591c2ull},
        {4, 9, 600, 0, 0x53349aefaad67c18ull},   {1, 517, 130, 5, 0x9071c4f791068effull},
        {2, 70, 130, 7, 0xf42f837f6a656baaull},  {4, 1030, 70, 4, 0x01e209a148c4aaefull},
    };
    ScratchFolder scratch;
    // The condition tests i and then lowers it, so the bands run from count - 1 down to 0, and a
    // count of 0 runs none.
    const PsdBandRunner inOrder = [](std::int32_t count, const std::function<void(std::int32_t)>& band) {
        for (std::int32_t i = count; i-- > 0;)
            band(i);  // last band first: the writer must not depend on the order bands are made in
    };
    // Gives every band its own thread, so bands overlap in time and may not write to anything they
    // share. All threads are joined before returning, since they hold a reference to the band
    // function and the writer uses the results next.
    const PsdBandRunner onThreads = [](std::int32_t count, const std::function<void(std::int32_t)>& band) {
        std::vector<std::thread> threads;
        for (std::int32_t i = 0; i < count; ++i)
            threads.emplace_back([&band, i] { band(i); });
        for (std::thread& t : threads)
            t.join();
    };
    for (const Case& c : cases) {
        // Null stands for leaving runBands unset, which tests the writer's own way of making
        // bands. The cast gives the list one element type.
        for (const PsdBandRunner* runner : {static_cast<const PsdBandRunner*>(nullptr), &inOrder, &onThreads}) {
            PsdDocumentSources sources = knownSources();
            int calls = 0;
            // The counter is a plain int, so keepGoing may not be called from several bands at
            // once. The stopped cases also fix how often the writer asks: one question more or
            // less would end the file elsewhere and change its hash.
            if (c.stopAt > 0)
                sources.keepGoing = [&calls, &c] { return ++calls < c.stopAt; };
            if (runner != nullptr)
                sources.runBands = *runner;
            const std::string path = scratch.file("hashed.psd");
            // The result is not checked, because the stopped cases are meant to return something
            // other than success. The hash of what reached the file decides.
            writePsdFile(path.c_str(), specOf(c.depthBytes, c.width, c.height), sources);
            const Bytes bytes = fileBytes(path);
            EXPECT_EQ(documentHash(bytes), c.hash)
                << c.depthBytes << " bytes, " << c.width << " x " << c.height << ", stop at " << c.stopAt << ", "
                << bytes.size() << " bytes: 0x" << std::hex << documentHash(bytes);
        }
    }
}

// Peak memory of an 8192 x 8192 8-bit export, measured in a child process.
TEST(PsdMemory, ALargeExportHoldsOneWorkingImage)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("large.psd");
    // A child of its own keeps the memory used by the other tests out of the measurement, and
    // wait4 reports the usage of exactly this child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PsdDocumentSources sources;
        sources.render = [](TiledImage& image) {
            for (std::int32_t y = 0; y < image.levelHeight[0]; ++y)
                for (std::int32_t x = 0; x < image.levelWidth[0]; ++x)
                    putPixelRgba8(x, y, image, 0, x & 255, y & 255, (x ^ y) & 255, 255 - (x & 255));
        };
        const FileResult r = writePsdFile(path.c_str(), specOf(1, 8192, 8192), sources);
        ::_exit(r == 0 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The working image takes 268435456 bytes, 256 MiB. The bound of 1.5 times that, 384 MiB,
    // leaves room for buffers and the program itself but not for a second full copy.
    const double imageBytes = 8192.0 * 8192.0 * 4.0;
    // Linux gives ru_maxrss in units of 1024 bytes.
    const double peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    std::printf("peak resident memory of an 8192 x 8192 8-bit export: %.1f MiB (working image %.1f MiB, ratio %.3f)\n",
                peakBytes / 1048576.0, imageBytes / 1048576.0, peakBytes / imageBytes);
    EXPECT_LT(peakBytes, 1.5 * imageBytes);
    const std::uint64_t pixels = 8192ull * 8192;
    // The same sum as in the 3 x 2 document, now 268435580: 2 + 114 bytes, then four planes that
    // each have 2 bytes in front of one byte per pixel. It holds only while planes are stored
    // uncompressed. The 64-bit type leaves room for the total.
    const std::uint64_t layerInfo = 2 + 114 + 4 * (2 + pixels);
    // Adds up the whole file: the 26-byte header, the empty colour data with its 4-byte length,
    // the resources, the layer section with its length fields, and the composite of 2 bytes and
    // three planes. The resources are built with empty arguments because the child set neither a
    // profile nor a date.
    EXPECT_EQ(std::filesystem::file_size(path), 26 + 4 + psdImageResources(specOf(1, 8192, 8192), {}, {}).size() + 4 +
                                                    4 + layerInfo + 4 + 2 + 3 * pixels);
}

}  // namespace
