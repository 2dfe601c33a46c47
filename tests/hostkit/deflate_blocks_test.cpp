// The deflate block walker against zlib's inflate, which stops at every block's end: the same final block
// and end for streams of every block type and compressor, and no fault on damaged ones.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hostkit/deflate_blocks.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Where zlib finds the final block and the stream's end, inflating it block by block.
std::optional<hostkit::DeflateEnd> zlibEnd(const Bytes& stream)
{
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or trailer, and a 32 KB window.
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    // Each call overwrites this buffer, since only stream positions matter here. Copies reaching
    // further back still resolve, because inflate keeps its own window.
    Bytes out(1 << 16);
    // Bit offset at which the block being decoded starts; the first one starts the stream.
    std::size_t header = 0;
    std::optional<hostkit::DeflateEnd> end;
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // On raw data Z_BLOCK returns at the end of a block, or earlier when input or output space
        // runs out.
        const int result = inflate(&z, Z_BLOCK);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        // Bit 128 of data_type marks a stop at a block's end. Without it, a full output buffer
        // means the block goes on and the loop supplies fresh space, while leftover space means
        // the input ended too soon.
        if ((z.data_type & 128) == 0) {
            if (z.avail_out != 0)
                break;  // wants input that is not there
            continue;
        }
        // next_in counts whole bytes taken, and the low three bits of data_type count the unused
        // bits of the last one: 10 bytes with 3 bits unused put the end at bit 77. At a block's
        // end fewer than eight bits are unused, so the mask loses nothing.
        const std::size_t bit = static_cast<std::size_t>(z.next_in - stream.data()) * 8 - (z.data_type & 7);
        // Bit 64 is set while the last block is decoded, so header still holds that block's start.
        if ((z.data_type & 64) != 0) {
            end = hostkit::DeflateEnd{header, bit};
            break;
        }
        // Blocks follow one another without byte alignment, so this end is the next header's first
        // bit.
        header = bit;
    }
    inflateEnd(&z);
    return end;
}

// The same kind, size and seed give the same bytes again, so a failing stream can be rebuilt. A
// kind not named in the branches gets picture rows.
Bytes sample(const std::string& kind, std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes data(size);
    if (kind == "copies") {
        // Pieces of what came before, of every length and from every distance a match can reach.
        for (std::size_t i = 0; i < size;) {
            if (i < 3 || random() % 3 == 0) {
                data[i++] = static_cast<std::uint8_t>(random());
                continue;
            }
            // Capping the distance at i keeps the source inside what is already written, and 32768
            // is the furthest a deflate match can reach.
            const std::size_t distance = 1 + random() % std::min<std::size_t>(i, 32768);
            // Lengths run from 3 to 302, past deflate's longest match of 258. Copying byte by byte
            // lets source and target overlap: distance 1 repeats the previous byte.
            for (std::size_t n = 3 + random() % 300; n > 0 && i < size; --n, ++i)
                data[i] = data[i - distance];
        }
        return data;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == "noise")
            data[i] = static_cast<std::uint8_t>(random());
        else if (kind == "zeros")
            data[i] = 0;
        else if (kind == "text")
            data[i] =
                static_cast<std::uint8_t>("the quick brown fox jumps over the lazy dog "[(i * 7 + random() % 3) % 44]);
        else  // picture rows: a gradient with a little noise, filtered bytes near zero and far ones
            data[i] =
                static_cast<std::uint8_t>((i % 3000) / 12 + random() % 9 + (i % 50000 < 20000 ? 0 : random() % 200));
    }
    return data;
}

Bytes withLibdeflate(const Bytes& data, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound covers the worst case, so the compressor has room to finish; the resize then cuts
    // the buffer to the size it returns.
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// zlib with a strategy, flushing every `every` bytes with `flush` (stored or fixed empty blocks mid-stream).
Bytes withZlib(const Bytes& data, int level, int strategy, int flush, std::size_t every)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound allows for a single finishing call, while each flush adds bytes of its own. The
    // spare space grows with the number of chunks: 100000 bytes in chunks of 9000 get 64 x 13 =
    // 832 more.
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (data.size() / every + 2));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // The exit is inside the loop so that empty data still gets its Z_FINISH call, without which
    // there would be no final block.
    for (std::size_t at = 0;; at += every) {
        const std::size_t n = at < data.size() ? std::min(every, data.size() - at) : 0;
        z.next_in = const_cast<Bytef*>(data.data() + std::min(at, data.size()));
        z.avail_in = static_cast<uInt>(n);
        // Data that ends exactly on a chunk border finishes with that chunk. Data no longer than
        // one chunk goes straight to Z_FINISH, so flush is not used for it.
        const bool last = at + n >= data.size();
        EXPECT_NE(deflate(&z, last ? Z_FINISH : flush), Z_STREAM_ERROR);
        if (last)
            break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A failed ASSERT leaves this helper but not the calling test, which goes on to its next stream.
void expectSameEnd(const Bytes& stream, const std::string& what)
{
    const std::optional<hostkit::DeflateEnd> expected = zlibEnd(stream);
    ASSERT_TRUE(expected) << what;
    hostkit::DeflateWalker walker;
    hostkit::DeflateEnd end;
    ASSERT_TRUE(walker.findEnd(stream.data(), stream.size(), end)) << what;
    EXPECT_EQ(end.finalHeaderBit, expected->finalHeaderBit) << what;
    EXPECT_EQ(end.endBit, expected->endBit) << what;
    // The last block may stop inside a byte, so the end is rounded up: bit 77 belongs to a stream
    // of 10 bytes.
    EXPECT_EQ((end.endBit + 7) / 8, stream.size()) << what;
}

TEST(DeflateBlocks, TheWalkFindsTheFinalBlockWhereZlibDoes)
{
    const std::vector<std::string> kinds = {"noise", "zeros", "text", "picture", "copies"};
    // A stored block holds at most 65535 bytes, so the two largest sizes need several of them.
    const std::vector<std::size_t> sizes = {0, 1, 1000, 100000, 700000};
    std::uint32_t seed = 1;
    for (const std::string& kind : kinds)
        for (std::size_t size : sizes) {
            const Bytes data = sample(kind, size, seed++);
            const std::string what = kind + " " + std::to_string(size);
            for (int level : {0, 1, 4, 6, 9, 12})
                expectSameEnd(withLibdeflate(data, level), what + " libdeflate level " + std::to_string(level));
            struct ZlibCase {
                const char* name;
                int level, strategy, flush;
            };
            const ZlibCase cases[] = {
                {"stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH},
                {"fixed codes", 6, Z_FIXED, Z_NO_FLUSH},
                {"codes only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH},
                {"runs", 6, Z_RLE, Z_NO_FLUSH},
                {"sync flushes", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH},
                {"full flushes", 1, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH},
                {"partial flushes", 9, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH},
            };
            // With chunks of 9000 the three smaller sizes see no flush; 100000 bytes make 12
            // chunks and 11 flushes.
            for (const ZlibCase& c : cases)
                expectSameEnd(withZlib(data, c.level, c.strategy, c.flush, 9000), what + " zlib " + c.name);
        }
}

// Damaged streams: whatever the walk answers it answers without reading outside the stream (the sanitizer
// run sees to that), and where zlib and the walk both take a stream they agree on it.
TEST(DeflateBlocks, DamagedStreamsFailOrAgreeWithZlib)
{
    std::mt19937 random(7);
    // One walker takes all the damaged streams, so what a rejected stream leaves in it must not
    // change the next answer.
    hostkit::DeflateWalker walker;
    const Bytes streams[] = {withLibdeflate(sample("picture", 60000, 3), 6),
                             withZlib(sample("text", 30000, 4), 6, Z_FIXED, Z_NO_FLUSH, 9000),
                             withZlib(sample("noise", 20000, 5), 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 9000)};
    int taken = 0;
    for (const Bytes& original : streams)
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes damaged = original;
            // One trial in three is also cut short, possibly to nothing; the flip loop then checks
            // for empty before taking a remainder by the size.
            if (trial % 3 == 0)
                damaged.resize(random() % damaged.size());
            const int flips = 1 + static_cast<int>(random() % 3);
            for (int f = 0; f < flips && !damaged.empty(); ++f)
                damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            hostkit::DeflateEnd end;
            const bool walked = walker.findEnd(damaged.data(), damaged.size(), end);
            if (walked) {
                EXPECT_LE(end.endBit, damaged.size() * 8);
            }
            const std::optional<hostkit::DeflateEnd> expected = zlibEnd(damaged);
            // One side may accept a stream that the other rejects; positions are compared only
            // when both accept it.
            if (walked && expected) {
                ++taken;
                EXPECT_EQ(end.finalHeaderBit, expected->finalHeaderBit);
                EXPECT_EQ(end.endBit, expected->endBit);
            }
        }
    // Guards against a run in which no damaged stream was accepted by both, where the comparisons
    // above would not have run at all.
    EXPECT_GT(taken, 0);
}

}  // namespace
