// A strict reader of the documents the PSD writer makes, so tests can check every length and sample.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace psdtest {

using Bytes = std::vector<std::uint8_t>;

// Big-endian reader over bytes it only refers to, so the vector must outlive the cursor. The first
// read past the end sets failed; from then on reads return 0 or an empty value and leave at where
// it was, so a parser can run on and test failed once at the end.
struct Cursor {
    const Bytes& bytes;
    std::size_t at = 0;
    bool failed = false;

    bool need(std::size_t n)
    {
        if (at + n > bytes.size())
            failed = true;
        return !failed;
    }
    std::uint32_t u32()
    {
        if (!need(4))
            return 0;
        // Most significant byte first: 00 00 01 02 gives 258. Widening before the shift keeps a
        // top byte of 128 or more out of the sign bit of int.
        const std::uint32_t v = std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
                                std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        at += 4;
        return v;
    }
    std::uint16_t u16()
    {
        if (!need(2))
            return 0;
        const auto v = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        at += 2;
        return v;
    }
    std::uint8_t u8()
    {
        if (!need(1))
            return 0;
        return bytes[at++];
    }
    std::string text(std::size_t n)
    {
        if (!need(n))
            return {};
        std::string s(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
        return s;
    }
    Bytes block(std::size_t n)
    {
        if (!need(n))
            return {};
        Bytes b(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
        at += n;
        return b;
    }
};

struct Resource {
    int id = 0;
    Bytes whole;  // the block as written, signature to pad byte
    Bytes data;
};

// One plane of samples as numbers (bytes, 16-bit values or float bit patterns).
using Plane = std::vector<std::uint32_t>;

struct Document {
    int channels = 0, width = 0, height = 0, depth = 0;
    Bytes header, colourModeData;
    std::vector<Resource> resources;
    std::size_t layerSectionStart = 0;  // offset of the section's length field
    std::uint32_t layerSectionLength = 0;
    // Taken from the Lr16 or Lr32 block when samples are wider than one byte.
    std::uint32_t layerInfoLength = 0;
    Bytes layerRecord;
    std::size_t layerRecordStart = 0;
    std::vector<Plane> layerPlanes;  // transparency, red, green, blue
    std::size_t layerDataEnd = 0;    // offset just after the last channel's samples
    std::size_t layerSectionEnd = 0;
    std::vector<Plane> compositePlanes;
    std::size_t end = 0;

    // The first match wins. The pointer goes into resources, so it holds only while that vector is
    // unchanged; an absent id gives nullptr.
    const Resource* resource(int id) const
    {
        for (const Resource& r : resources)
            if (r.id == id)
                return &r;
        return nullptr;
    }
};

// Reads samples row by row. If the data runs out, the remaining samples are 0 and the plane still
// has width x height entries.
inline Plane readPlane(Cursor& c, int width, int height, int bytesPerSample)
{
    Plane plane(static_cast<std::size_t>(width) * height);
    for (auto& v : plane)
        v = bytesPerSample == 1 ? c.u8() : bytesPerSample == 2 ? c.u16() : c.u32();
    return plane;
}

// Parses the whole document; adds a test failure and returns false at the first inconsistency.
inline bool parseDocument(const Bytes& bytes, Document& doc)
{
    Cursor c{bytes};
    // Signature 4, version 2, reserved 6, channels 2, height 4, width 4, depth 2 and mode 2 make
    // 26 bytes.
    doc.header = c.block(26);
    Cursor h{doc.header};
    EXPECT_EQ(h.text(4), "8BPS");
    EXPECT_EQ(h.u16(), 1);
    h.at += 6;
    doc.channels = h.u16();
    doc.height = static_cast<int>(h.u32());
    doc.width = static_cast<int>(h.u32());
    doc.depth = h.u16();
    EXPECT_EQ(h.u16(), 3);
    const int sampleBytes = doc.depth / 8;

    const std::uint32_t modeLength = c.u32();
    // Steps back over the length just read, so that the stored block includes its own length
    // field.
    c.at -= 4;
    doc.colourModeData = c.block(4 + modeLength);

    const std::uint32_t resourcesLength = c.u32();
    const std::size_t resourcesEnd = c.at + resourcesLength;
    while (!c.failed && c.at < resourcesEnd) {
        const std::size_t start = c.at;
        Resource r;
        EXPECT_EQ(c.text(4), "8BIM") << "resource at " << start;
        r.id = c.u16();
        EXPECT_EQ(c.u16(), 0) << "resource " << r.id << " name";
        const std::uint32_t length = c.u32();
        r.data = c.block(length);
        // The stated length leaves out the pad: 5 data bytes take 6 in the file, and whole is then
        // 12 + 5 + 1 = 18 bytes.
        if (length % 2 != 0) {
            EXPECT_EQ(c.u8(), 0) << "pad of resource " << r.id;
        }
        r.whole.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(c.at));
        doc.resources.push_back(r);
    }
    EXPECT_EQ(c.at, resourcesEnd) << "resource section length";

    doc.layerSectionStart = c.at;
    doc.layerSectionLength = c.u32();
    const std::size_t sectionEnd = c.at + doc.layerSectionLength;
    // One-byte samples have their layer info directly here. For wider ones that length and the
    // mask length are zero, and the layer info sits in a tagged block after an empty Mt16 or Mt32
    // block.
    if (sampleBytes == 1) {
        doc.layerInfoLength = c.u32();
    } else {
        EXPECT_EQ(c.u32(), 0u) << "layer info length outside the extended block";
        EXPECT_EQ(c.u32(), 0u) << "global mask length";
        const std::string suffix = sampleBytes == 2 ? "16" : "32";
        EXPECT_EQ(c.text(8), "8BIMMt" + suffix);
        EXPECT_EQ(c.u32(), 0u);
        EXPECT_EQ(c.text(8), "8BIMLr" + suffix);
        doc.layerInfoLength = c.u32();
    }
    const std::size_t infoEnd = c.at + doc.layerInfoLength;
    EXPECT_EQ(c.u16(), 1) << "layer count";
    doc.layerRecordStart = c.at;
    doc.layerRecord = c.block(114);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(c.u16(), 0) << "compression of layer channel " << ch;
        // Uses the document's size, so the layer must cover the whole canvas. At 35 x 39 with
        // one-byte samples a channel takes 2 + 1365 bytes.
        doc.layerPlanes.push_back(readPlane(c, doc.width, doc.height, sampleBytes));
    }
    doc.layerDataEnd = c.at;
    EXPECT_EQ(c.at, infoEnd) << "layer info length";
    // Jumps over whatever follows the layer info, since the composite starts where the section's
    // own length ends.
    c.at = sectionEnd;
    doc.layerSectionEnd = sectionEnd;

    // A single compression field stands before all composite planes, unlike the layer, which has
    // one for each channel.
    EXPECT_EQ(c.u16(), 0) << "composite compression";
    for (int ch = 0; ch < doc.channels; ++ch)
        doc.compositePlanes.push_back(readPlane(c, doc.width, doc.height, sampleBytes));
    doc.end = c.at;
    EXPECT_FALSE(c.failed) << "document ends early";
    EXPECT_EQ(doc.end, bytes.size()) << "bytes after the composite";
    // HasFailure covers the whole running test, so a failure recorded before this call also gives
    // false.
    return !c.failed && !::testing::Test::HasFailure();
}

}  // namespace psdtest
