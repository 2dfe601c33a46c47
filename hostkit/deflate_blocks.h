// Where the final block of a raw deflate stream lies, found by walking its blocks: stored blocks are stepped
// over and the codes of the others decoded without making the data, which takes a fraction of inflating it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace hostkit {

// Bits are counted from the stream's first byte, lowest bit first, as deflate packs them.
struct DeflateEnd {
    std::size_t finalHeaderBit = 0;  // where the final block's header (its final bit) starts
    std::size_t endBit = 0;          // the bit just after the final block
};

// Keeps the code tables of its walks (a few hundred kilobytes), so that one walker serves many streams.
class DeflateWalker {
public:
    DeflateWalker();
    ~DeflateWalker();
    DeflateWalker(const DeflateWalker&) = delete;
    DeflateWalker& operator=(const DeflateWalker&) = delete;

    // Walks the blocks of the stream up to the end of the final one. False when the bytes are no deflate
    // stream that ends within size: a reserved block type, a stored block whose lengths disagree, codes that
    // are over-full or lack the end of block, a code the block's tables do not have, a match reaching back
    // before the stream's start.
    bool findEnd(const std::uint8_t* stream, std::size_t size, DeflateEnd& end);

    struct Tables;

private:
    std::unique_ptr<Tables> tables_;
};

}  // namespace hostkit
