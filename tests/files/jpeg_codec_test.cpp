// The JPEG encoder's markers, tables and padding, checked with outside programs, and the decoder on
// good, grey, truncated and corrupt streams.
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/iptc_block.h"
#include "files/jpeg_codec.h"
#include "files/website.h"
#include "io/software_metadata.h"
#include "tests/support/jpeg_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Entry k is the row-major place of the k-th value in stream order: entry 2 is 8, the first column
// of the second row.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Encodes into a buffer with 6 bytes for each stream pixel plus the profile and 4096 bytes, then
// cuts it to the length produced. With stream sides of 16 and no profile that is 16 x 16 x 6 +
// 4096 = 5632 bytes. An encoder result of 0 gives an empty vector.
Bytes encode(const RgbPixels& pixels, const JpegMetadata& metadata = {}, int quality = 80)
{
    const std::int64_t capacity =
        std::int64_t{jpegStreamSide(pixels.width)} * jpegStreamSide(pixels.height) * 6 + metadata.iccLength + 4096;
    Bytes buffer(static_cast<std::size_t>(capacity));
    const std::int64_t n = encodeJpegRows(rgbRowSource(pixels), quality, metadata, buffer.data(), capacity);
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// Lines of "exiftool -v3" that name a marker ("APP0", "COM", ...), in stream order.
std::vector<std::string> exiftoolMarkers(const std::string& listing)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = listing.find("\nJPEG ", at)) != std::string::npos) {
        // Skips the newline and "JPEG " to reach the marker's name. The position stays at the
        // name, so the newline ending this line can still begin the next match.
        at += 6;
        const std::size_t end = listing.find_first_of(" :\n", at);
        names.push_back(listing.substr(at, end - at));
    }
    return names;
}

struct DecodedPicture {
    int width = 0, height = 0, components = 0;
    Bytes samples;
};

// The sink keeps a pointer to picture, which must outlive it. The callbacks capture nothing and
// reach the picture through context. begin has to run before storeRow because it gives samples
// their full size.
JpegRowSink sinkInto(DecodedPicture& picture)
{
    JpegRowSink sink;
    sink.context = &picture;
    sink.begin = [](void* c, std::int32_t w, std::int32_t h, std::int32_t comps) {
        auto& p = *static_cast<DecodedPicture*>(c);
        p.width = w;
        p.height = h;
        p.components = comps;
        // Sizing afresh for each stream lets one picture serve several decodings, with no rows
        // left from the one before.
        p.samples.assign(static_cast<std::size_t>(w) * h * comps, 0);
        return true;
    };
    sink.storeRow = [](void* c, std::int32_t y, const std::uint8_t* samples, std::int32_t w, std::int32_t comps) {
        auto& p = *static_cast<DecodedPicture*>(c);
        // Row y starts at y x w x comps: in a picture 35 wide with 3 components, row 2 starts at
        // sample 210.
        std::copy(samples, samples + w * comps, p.samples.begin() + static_cast<long>(y) * w * comps);
    };
    return sink;
}

}  // namespace

TEST(JpegEncoder, MarkersInOrderAsExiftoolSeesThem)
{
    ScratchFolder scratch;
    // Neither side is a multiple of 8 (35 = 4 x 8 + 3, 39 = 4 x 8 + 7), so blocks at the right and
    // bottom are only partly covered. The pixels object holds a pointer into rgb, which must stay
    // alive.
    const Bytes rgb = rampPixels(35, 39);
    const RgbPixels pixels{35, 39, rgb.data()};
    SoftwareMetadata software;
    buildSoftwareMetadata(software, true, false);
    const Bytes iptc = buildIptcBlock({"meadow"}, {2026, 3, 7});

    struct Case {
        std::int64_t iccLength;
        bool withBlocks;
        std::vector<std::string> expected;
    };
    // A segment holds at most 65535 bytes including its 2 length bytes. The profile's 14-byte
    // prefix leaves room for 65519, so one byte more needs a second APP2.
    const Case cases[] = {
        {65520, true, {"APP0", "COM", "APP1", "APP2", "APP2", "APP13", "DQT", "DQT", "SOF0"}},
        {65519, true, {"APP0", "COM", "APP1", "APP2", "APP13", "DQT", "DQT", "SOF0"}},
        {0, false, {"APP0", "COM", "DQT", "DQT", "SOF0"}},  // a preset thumbnail
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("profile of " + std::to_string(c.iccLength) + " bytes");
        Bytes icc(static_cast<std::size_t>(c.iccLength));
        // The values change from byte to byte, so a piece that is lost, repeated or shifted by one
        // shows in the comparison below.
        for (std::size_t i = 0; i < icc.size(); ++i)
            icc[i] = static_cast<std::uint8_t>(i * 31);
        JpegMetadata metadata;
        if (c.withBlocks) {
            // Positional initialisation: pointer and length of the profile, of the software block
            // and of the IPTC block. The buffers they point to must live until encode returns.
            metadata = {icc.data(),      c.iccLength, software.bytes,
                        software.length, iptc.data(), static_cast<std::int32_t>(iptc.size())};
        }
        const Bytes stream = encode(pixels, metadata);
        ASSERT_GT(stream.size(), 100u);
        const std::string path = scratch.file("stream.jpg");
        writeFileBytes(path, stream);
        const std::string listing = runCommand("exiftool -v3 '" + path + "'");
        std::vector<std::string> markers = exiftoolMarkers(listing);
        // Must hold before the resize, which would otherwise fill a short list with empty names.
        // The resize drops the markers after SOF0, so only the order up to the frame is compared.
        ASSERT_GE(markers.size(), c.expected.size()) << listing;
        markers.resize(c.expected.size());
        EXPECT_EQ(markers, c.expected);
        EXPECT_EQ(stream[0], 0xFF);
        EXPECT_EQ(stream[1], 0xD8);
        EXPECT_NE(listing.find(std::string("Comment = ") + kWebsiteAddress), std::string::npos);
        if (c.withBlocks) {
            EXPECT_NE(listing.find("Software = Prismatoria"), std::string::npos);
            const bool two = c.iccLength > kJpegIccChunk;
            EXPECT_NE(listing.find(two ? "ICC_Profile chunk 2 of 2" : "ICC_Profile chunk 1 of 1"), std::string::npos);
            for (const char* record :
                 {"ApplicationRecordVersion = 2", "DateCreated = 20260307", "Caption-Abstract = Made with Prismatoria",
                  "Keywords = Prismatoria", "Keywords = meadow"})
                EXPECT_NE(listing.find(record), std::string::npos) << record;
            EXPECT_NE(listing.find(std::string("Source = ") + kWebsiteAddress), std::string::npos);
        } else {
            // A substring search: "APP1" would also be found inside "APP13".
            EXPECT_EQ(listing.find("APP1"), std::string::npos);
            EXPECT_EQ(listing.find("APP2"), std::string::npos);
            EXPECT_EQ(listing.find("APP13"), std::string::npos);
        }

        // The pieces of the profile, reassembled from our own reading of the markers.
        Bytes profile;
        for (const JpegMarker& m : markersUntilScan(stream)) {
            if (m.code == 0xFE) {
                // The comment's payload includes the zero that ends the address, so one is
                // appended to the expected string.
                EXPECT_EQ(std::string(m.data.begin(), m.data.end()), std::string(kWebsiteAddress) + '\0');
            }
            if (m.code == 0xE2) {
                // The 12-byte identifier, a piece number and the count of pieces.
                ASSERT_GE(m.data.size(), 14u);
                // The explicit length of 12 keeps the zero after the name, where a plain C string
                // would stop.
                EXPECT_EQ(std::string(m.data.begin(), m.data.begin() + 12), std::string("ICC_PROFILE\0", 12));
                EXPECT_LE(m.data.size() - 14, static_cast<std::size_t>(kJpegIccChunk));
                // Pieces are joined in stream order without looking at their numbers, so pieces
                // written in the wrong order would not rebuild the profile.
                profile.insert(profile.end(), m.data.begin() + 14, m.data.end());
            }
        }
        EXPECT_EQ(profile, c.withBlocks ? icc : Bytes{});
        Ppm decoded;
        // An outside decoder must accept the stream and give the original size, not the size
        // rounded up to whole blocks.
        EXPECT_TRUE(decodeWithDjpeg(scratch, stream, decoded));
        EXPECT_EQ(decoded.width, 35);
        EXPECT_EQ(decoded.height, 39);
    }
}

TEST(JpegEncoder, TablesAndSamplingAsGiven)
{
    const Bytes rgb = rampPixels(20, 17);
    const RgbPixels pixels{20, 17, rgb.data()};
    // The three qualities must give the same two tables, those named for 80.
    for (int quality : {80, 85, 89}) {
        std::vector<std::vector<unsigned>> tables(2);
        bool sawFrame = false;
        for (const JpegMarker& m : markersUntilScan(encode(pixels, {}, quality))) {
            if (m.code == 0xDB) {
                // One 8-bit table per marker: its number, then 64 values in zigzag order.
                ASSERT_EQ(m.data.size(), 65u);
                // Guards the index into tables, which has room for numbers 0 and 1.
                ASSERT_LT(m.data[0], 2);
                std::vector<unsigned> natural(64);
                // Undoes the zigzag so the table can be compared row by row: k = 2 puts byte 3 of
                // the segment at place 8.
                for (int k = 0; k < 64; ++k)
                    natural[kZigzag[k]] = m.data[1 + k];
                tables[m.data[0]] = natural;
            }
            if (m.code == 0xC0 || m.code == 0xC1) {
                sawFrame = true;
                // Precision 1, height 2, width 2, component count 1 and three entries of 3 bytes
                // make 15.
                ASSERT_EQ(m.data.size(), 15u);
                EXPECT_EQ(m.data[5], 3);  // components
                for (int c = 0; c < 3; ++c) {
                    // Each entry is an id, the sampling and a table number; component 1 has them
                    // in bytes 9, 10 and 11. 0x11 means one sample per pixel in both directions,
                    // so colour is not reduced. The first component uses table 0 and the other two
                    // table 1.
                    EXPECT_EQ(m.data[6 + 3 * c + 1], 0x11) << "sampling of component " << c;
                    EXPECT_EQ(m.data[6 + 3 * c + 2], c == 0 ? 0 : 1) << "table of component " << c;
                }
            }
        }
        // Without a frame marker the checks in the loop above would be skipped unnoticed.
        EXPECT_TRUE(sawFrame);
        EXPECT_EQ(tables[0], std::vector<unsigned>(kJpegLuminance80, kJpegLuminance80 + 64)) << quality;
        EXPECT_EQ(tables[1], std::vector<unsigned>(kJpegChrominance80, kJpegChrominance80 + 64)) << quality;
    }
    EXPECT_EQ(limitJpegQuality(-4), 0);
    EXPECT_EQ(limitJpegQuality(100), 99);
    EXPECT_EQ(limitJpegQuality(250), 99);
    EXPECT_EQ(limitJpegQuality(55), 55);
    // A quality outside 0 to 99 must still give a stream.
    EXPECT_FALSE(encode(pixels, {}, 150).empty());
    EXPECT_FALSE(encode(pixels, {}, -3).empty());
}

TEST(JpegEncoder, SmallPictureIsPaddedByRepeatingItsEdges)
{
    ScratchFolder scratch;
    // A 10 x 10 picture whose last two columns are red, last two rows blue and corner green, so that
    // every 8 x 8 block beyond the top-left one is flat once the edges are repeated.
    Bytes rgb(10 * 10 * 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            std::uint8_t* p = &rgb[3 * (y * 10 + x)];
            const bool right = x >= 8, bottom = y >= 8;
            p[0] = right && !bottom ? 220 : 40;
            p[1] = right && bottom ? 200 : 40;
            p[2] = bottom && !right ? 210 : 40;
        }
    Ppm decoded;
    ASSERT_TRUE(decodeWithDjpeg(scratch, encode({10, 10, rgb.data()}), decoded));
    // The stream has 16 x 16 pixels, not 10 x 10, so columns and rows 10 to 15 exist only through
    // the padding.
    ASSERT_EQ(decoded.width, 16);
    ASSERT_EQ(decoded.height, 16);
    // Compression is lossy, so each channel may be off by 6. The colours differ by at least 160 in
    // some channel and cannot be confused.
    auto near = [](const std::uint8_t* p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6;
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // This block lies wholly inside the original picture and shows nothing of the padding.
            if (x < 8 && y < 8)
                continue;
            // The source's own rule carried on to 16: (12, 3) must be red like column 9, and (12,
            // 12) green like the corner.
            const bool right = x >= 8, bottom = y >= 8;
            const int r = right && !bottom ? 220 : 40, g = right && bottom ? 200 : 40, b = bottom && !right ? 210 : 40;
            EXPECT_TRUE(near(decoded.at(x, y), r, g, b)) << x << "," << y;
        }
}

TEST(JpegEncoder, AFullBufferFailsWithoutWritingPastIt)
{
    // Noise compresses badly, so the stream passes through the staging area several times.
    Bytes rgb(64 * 64 * 3);
    std::uint32_t state = 12345;
    for (std::uint8_t& v : rgb) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed start gives the same noise in each
        // run. The top byte is used because the low bits of such a generator repeat after short
        // periods.
        state = state * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(state >> 24);
    }
    const RgbPixels pixels{64, 64, rgb.data()};
    const Bytes whole = encode(pixels);
    // Makes sure that the fixed capacities below, up to 4097, are too small for this stream.
    ASSERT_GT(whole.size(), 4096u + 100);
    const std::int64_t n = static_cast<std::int64_t>(whole.size());
    for (std::int64_t capacity :
         {std::int64_t{1}, std::int64_t{100}, std::int64_t{4095}, std::int64_t{4096}, std::int64_t{4097}, n - 1, n}) {
        // Exactly sized heap blocks let the address sanitizer see any write past them.
        Bytes buffer(static_cast<std::size_t>(capacity));
        const std::int64_t produced = encodeJpegRows(rgbRowSource(pixels), 80, {}, buffer.data(), capacity);
        // A buffer one byte short must give 0, not a partial length; only the exact length n
        // succeeds.
        EXPECT_EQ(produced, capacity == n ? n : 0) << capacity;
        if (produced == n) {
            EXPECT_EQ(buffer, whole);
        }
    }
    Bytes buffer(100000);
    // A picture without width and a source without callbacks give 0 even though the buffer is
    // large enough.
    EXPECT_EQ(encodeJpegRows(rgbRowSource({0, 10, rgb.data()}), 80, {}, buffer.data(), 100000), 0);
    EXPECT_EQ(encodeJpegRows(JpegRowSource{}, 80, {}, buffer.data(), 100000), 0);
}

TEST(JpegDecoder, ColourAndGreyStreams)
{
    ScratchFolder scratch;
    const Bytes rgb = rampPixels(35, 39);
    const Bytes stream = encode({35, 39, rgb.data()});
    DecodedPicture picture;
    ASSERT_TRUE(decodeJpegRows(stream.data(), static_cast<std::int64_t>(stream.size()), sinkInto(picture)));
    EXPECT_EQ(picture.width, 35);
    EXPECT_EQ(picture.height, 39);
    ASSERT_EQ(picture.components, 3);
    int worst = 0;
    // Finds the largest error of a single sample, so a local fault cannot hide in an average.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        worst = std::max(worst, std::abs(picture.samples[i] - rgb[i]));
    EXPECT_LE(worst, 8);

    // A greyscale stream made by cjpeg.
    std::string pgm = "P5 24 18 255\n";
    // Each row is the same ramp of 0, 10, ... 230, so sample 5 of the first row should come back
    // near 50.
    for (int i = 0; i < 24 * 18; ++i)
        pgm += static_cast<char>(i % 24 * 10);
    writeFileBytes(scratch.file("grey.pgm"), Bytes(pgm.begin(), pgm.end()));
    // Starts at a failing value, so only a status of 0 stored by runCommand passes.
    int status = -1;
    runCommand("cjpeg -grayscale -outfile '" + scratch.file("grey.jpg") + "' '" + scratch.file("grey.pgm") + "'",
               &status);
    ASSERT_EQ(status, 0);
    const Bytes grey = fileBytes(scratch.file("grey.jpg"));
    DecodedPicture greyPicture;
    ASSERT_TRUE(decodeJpegRows(grey.data(), static_cast<std::int64_t>(grey.size()), sinkInto(greyPicture)));
    EXPECT_EQ(greyPicture.components, 1);
    EXPECT_EQ(greyPicture.width, 24);
    EXPECT_NEAR(greyPicture.samples[5], 50, 6);
}

TEST(JpegDecoder, TruncatedAndCorruptStreamsFail)
{
    const Bytes rgb = rampPixels(35, 39);
    const Bytes stream = encode({35, 39, rgb.data()});
    const auto n = static_cast<std::int64_t>(stream.size());
    DecodedPicture picture;
    // Every cut ends the decoding as failed; each prefix sits in a block of exactly its size.
    for (std::int64_t length = 1; length < n; ++length) {
        const Bytes prefix(stream.begin(), stream.begin() + length);
        ASSERT_FALSE(decodeJpegRows(prefix.data(), length, sinkInto(picture))) << length;
    }
    // A capacity shorter than the stream behaves like a cut.
    EXPECT_FALSE(decodeJpegRows(stream.data(), n - 2, sinkInto(picture)));

    std::size_t frame = 0, scan = 0;
    // Starts after the two bytes of the start marker. Testing for 0 keeps the first match of each
    // marker.
    for (std::size_t i = 2; i + 1 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xC0 && frame == 0)
            frame = i;
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA && scan == 0)
            scan = i;
    }
    ASSERT_NE(frame, 0u);
    ASSERT_NE(scan, 0u);
    struct Corruption {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    // Halfway through what follows the scan marker: with the marker at 600 in a stream of 1000
    // bytes this is 800.
    const std::size_t middle = scan + (stream.size() - scan) / 2;
    // Offsets count from the 0xFF of the frame marker: the length is at 2, precision at 4, height
    // at 5 and width at 7. The huge size sets both sides to 0xFFF0, which is 65520.
    const Corruption corruptions[] = {
        {"not a JPEG", 0, {0x00}},
        {"frame length too short", frame + 2, {0x00, 0x03}},
        {"12-bit samples", frame + 4, {12}},
        {"zero width", frame + 7, {0, 0}},
        {"huge size", frame + 5, {0xFF, 0xF0, 0xFF, 0xF0}},
        {"end of image inside the scan", middle, {0xFF, 0xD9}},
        {"unknown marker inside the scan", middle, {0xFF, 0xC8, 0x00, 0x10}},
    };
    for (const Corruption& c : corruptions) {
        Bytes bad = stream;
        // Overwrites in place, so the length stays n and only the content can make the decoding
        // fail.
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<long>(c.at));
        EXPECT_FALSE(decodeJpegRows(bad.data(), n, sinkInto(picture))) << c.what;
    }
    // The sink may refuse the picture.
    JpegRowSink refusing = sinkInto(picture);
    // Declining in begin must make the whole call fail, although the stream itself is good.
    refusing.begin = [](void*, std::int32_t, std::int32_t, std::int32_t) { return false; };
    EXPECT_FALSE(decodeJpegRows(stream.data(), n, refusing));
    EXPECT_FALSE(decodeJpegRows(nullptr, 10, sinkInto(picture)));
}
