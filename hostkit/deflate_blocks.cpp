#include "hostkit/deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace hostkit {

namespace {

constexpr int kMaxCodeBits = 15;

// Bits lowest first, from a 64-bit buffer that holds at least 56 after each refill. Past the end of the
// input the buffer fills with zeros, counted, so that a walk running off the end stops.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : start_(data), at_(data), end_(data + size) {}

    // False once more than a few bytes past the end have been asked for.
    bool refill()
    {
        if (end_ - at_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at_, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            // The bytes that fit whole are counted; the part of the next one above them is the same bits the
            // next refill puts at the same place.
            buffer_ |= word << bits_;
            at_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return true;
        }
        while (bits_ <= 56) {
            if (at_ < end_)
                buffer_ |= std::uint64_t(*at_++) << bits_;
            else
                ++overrun_;
            bits_ += 8;
        }
        return overrun_ <= 8;
    }

    std::uint32_t peek(int n) const
    {
        return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t(1) << n) - 1));
    }
    void consume(int n)
    {
        buffer_ >>= n;
        bits_ -= n;
    }
    std::uint32_t take(int n)
    {
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    int available() const
    {
        return bits_;
    }

    // The bit the next read starts at.
    std::size_t position() const
    {
        return (static_cast<std::size_t>(at_ - start_) + overrun_) * 8 - bits_;
    }
    // Skips to the next byte boundary.
    void align()
    {
        consume(bits_ & 7);
    }
    // Goes on at a byte; false past the end.
    bool seekByte(std::size_t byte)
    {
        if (byte > static_cast<std::size_t>(end_ - start_))
            return false;
        at_ = start_ + byte;
        buffer_ = 0;
        bits_ = 0;
        overrun_ = 0;
        return true;
    }

private:
    const std::uint8_t* start_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::uint64_t buffer_ = 0;
    int bits_ = 0;
    std::size_t overrun_ = 0;
};

// A canonical code as a table indexed by the next `bits` bits of the stream (at most kFastBits, so that it
// stays in the first-level cache): each entry the symbol times 64 plus its code's length, 0 where no code
// starts, kLonger where only codes longer than the table starts; those are decoded bit by bit from the
// codes counted per length.
constexpr int kFastBits = 11;
constexpr std::uint16_t kLonger = 0xffff;

struct CodeTable {
    std::array<std::uint16_t, 1 << kFastBits> entries;

    int bits = 1;
    std::uint16_t perLength[kMaxCodeBits + 1] = {};
    std::uint16_t symbols[288] = {};  // in the order of their codes
};

std::uint32_t reversed(std::uint32_t code, int length)
{
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// False for an over-full set of lengths. An incomplete one is built as far as it goes; the missing codes
// stay 0 and fail the walk if the stream uses them.
bool buildTable(CodeTable& table, const std::uint8_t* lengths, int count)
{
    std::uint16_t* perLength = table.perLength;
    std::memset(perLength, 0, sizeof table.perLength);
    int longest = 0;
    for (int s = 0; s < count; ++s) {
        ++perLength[lengths[s]];
        if (lengths[s] > longest)
            longest = lengths[s];
    }
    perLength[0] = 0;
    int left = 1;
    for (int l = 1; l <= kMaxCodeBits; ++l) {
        left = (left << 1) - perLength[l];
        if (left < 0)
            return false;
    }
    // Symbols in code order: by length, then by symbol.
    std::uint16_t offsets[kMaxCodeBits + 2] = {};
    for (int l = 1; l <= kMaxCodeBits; ++l)
        offsets[l + 1] = static_cast<std::uint16_t>(offsets[l] + perLength[l]);
    for (int s = 0; s < count; ++s)
        if (lengths[s] != 0)
            table.symbols[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

    table.bits = std::clamp(longest, 1, kFastBits);
    const std::size_t size = std::size_t(1) << table.bits;
    std::memset(table.entries.data(), 0, size * sizeof(table.entries[0]));
    std::uint32_t next[kMaxCodeBits + 1] = {};
    std::uint32_t code = 0;
    for (int l = 1; l <= kMaxCodeBits; ++l) {
        code = (code + perLength[l - 1]) << 1;
        next[l] = code;
    }
    for (int s = 0; s < count; ++s) {
        const int l = lengths[s];
        if (l == 0)
            continue;
        const std::uint32_t c = next[l]++;
        if (l > table.bits) {
            table.entries[reversed(c >> (l - table.bits), table.bits)] = kLonger;
            continue;
        }
        const auto entry = static_cast<std::uint16_t>((s << 6) | l);
        for (std::size_t k = reversed(c, l); k < size; k += std::size_t(1) << l)
            table.entries[k] = entry;
    }
    return true;
}

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

struct DeflateWalker::Tables {
    CodeTable literals, distances, lengthCode;
};

namespace {

class Walker {
public:
    Walker(const std::uint8_t* stream, std::size_t size, DeflateWalker::Tables& tables)
        : in_(stream, size), size_(size), literals_(tables.literals), distances_(tables.distances),
          lengthCode_(tables.lengthCode)
    {
    }

    bool walk(DeflateEnd& end)
    {
        for (bool final = false; !final;) {
            if (!in_.refill())
                return false;
            const std::size_t header = in_.position();
            final = in_.take(1) != 0;
            const std::uint32_t type = in_.take(2);
            bool ok = false;
            if (type == 0)
                ok = storedBlock();
            else if (type == 1)
                ok = fixedTables() && codedBlock();
            else if (type == 2)
                ok = dynamicTables() && codedBlock();
            if (!ok)
                return false;
            end.finalHeaderBit = header;
        }
        end.endBit = in_.position();
        return end.endBit <= size_ * 8;
    }

private:
    bool storedBlock()
    {
        in_.align();
        if (!in_.refill())
            return false;
        const std::uint32_t length = in_.take(16);
        if (in_.take(16) != (~length & 0xffffu))
            return false;
        produced_ += length;
        return in_.seekByte(in_.position() / 8 + length);
    }

    bool fixedTables()
    {
        std::uint8_t lengths[288 + 30];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + 288, 5, 30);
        return buildTable(literals_, lengths, 288) && buildTable(distances_, lengths + 288, 30);
    }

    bool dynamicTables()
    {
        const int literalCount = static_cast<int>(in_.take(5)) + 257;
        const int distanceCount = static_cast<int>(in_.take(5)) + 1;
        const int lengthCodes = static_cast<int>(in_.take(4)) + 4;
        if (literalCount > 286 || distanceCount > 30)
            return false;
        std::uint8_t codeLengths[19] = {};
        for (int i = 0; i < lengthCodes; ++i) {
            if (in_.available() < 3 && !in_.refill())
                return false;
            codeLengths[kLengthOrder[i]] = static_cast<std::uint8_t>(in_.take(3));
        }
        if (!buildTable(lengthCode_, codeLengths, 19))
            return false;
        std::uint8_t lengths[286 + 30] = {};
        const int total = literalCount + distanceCount;
        for (int i = 0; i < total;) {
            if (!in_.refill())
                return false;
            const int symbol = decode(in_, lengthCode_);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            int repeat = 0;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + static_cast<int>(in_.take(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(in_.take(3));
            } else {
                repeat = 11 + static_cast<int>(in_.take(7));
            }
            if (i + repeat > total)
                return false;
            std::memset(lengths + i, value, static_cast<std::size_t>(repeat));
            i += repeat;
        }
        if (lengths[256] == 0)
            return false;
        return buildTable(literals_, lengths, literalCount) &&
               buildTable(distances_, lengths + literalCount, distanceCount);
    }

    // The next symbol of a code; -1 for none. The buffer holds at least 15 bits.
    static int decode(BitReader& in, const CodeTable& table)
    {
        const std::uint16_t e = table.entries[in.peek(table.bits)];
        if (e != kLonger) {
            // The length in the low six bits, where a shift takes its count from anyway.
            in.consume(e & 63);
            return e == 0 ? -1 : e >> 6;
        }
        // A code longer than the table, bit by bit in the order the code's bits come.
        const std::uint32_t bits = in.peek(kMaxCodeBits);
        std::uint32_t code = 0, first = 0, index = 0;
        for (int l = 1; l <= kMaxCodeBits; ++l) {
            code |= (bits >> (l - 1)) & 1;
            const std::uint32_t n = table.perLength[l];
            if (code - first < n) {
                in.consume(l);
                return table.symbols[index + code - first];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

    // The codes of one block up to its end: literals and matches counted, nothing made. The reader and the
    // count are local to the loop, so that they stay in registers.
    bool codedBlock()
    {
        BitReader in = in_;
        std::size_t produced = produced_;
        bool ended = false;
        for (;;) {
            // A literal and length code, its extra bits, a distance code and its extra bits: 48 bits at most.
            if (in.available() < 48 && !in.refill())
                break;
            const int symbol = decode(in, literals_);
            if (symbol < 256) {
                if (symbol < 0)
                    break;
                ++produced;
                continue;
            }
            if (symbol == 256) {
                ended = true;
                break;
            }
            const int code = symbol - 257;
            if (code >= 29)
                break;
            const std::uint32_t length = kLengthBase[code] + in.take(kLengthExtra[code]);
            const int distanceCode = decode(in, distances_);
            if (distanceCode < 0 || distanceCode >= 30)
                break;
            const std::uint32_t distance = kDistanceBase[distanceCode] + in.take(kDistanceExtra[distanceCode]);
            if (distance > produced)
                break;
            produced += length;
        }
        in_ = in;
        produced_ = produced;
        return ended;
    }

    BitReader in_;
    std::size_t size_;
    std::size_t produced_ = 0;
    CodeTable& literals_;
    CodeTable& distances_;
    CodeTable& lengthCode_;
};

}  // namespace

DeflateWalker::DeflateWalker() : tables_(std::make_unique<Tables>()) {}
DeflateWalker::~DeflateWalker() = default;

bool DeflateWalker::findEnd(const std::uint8_t* stream, std::size_t size, DeflateEnd& end)
{
    return Walker(stream, size, *tables_).walk(end);
}

}  // namespace hostkit
