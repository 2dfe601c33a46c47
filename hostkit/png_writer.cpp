// PNG encoding in parallel bands: each band of rows is filtered and deflated (by libdeflate) as a raw stream
// of its own that ends on a byte boundary, so the bands join into one zlib stream, and a band index chunk
// before the image data says where they lie. Each band's stream starts afresh (no reference into the band before it) and its
// first row uses a filter that looks at nothing above it, so that a reader can also take the bands apart
// again on every processor.
#include "hostkit/png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hostkit/deflate_blocks.h"
#include "hostkit/processors.h"

namespace hostkit {

namespace {

// Filtered bytes per band: small enough to share out on many processors, large enough that the flush at
// each band's end and its dictionary cost nothing worth measuring.
constexpr std::size_t kBandBytes = 512 * 1024;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void putBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getBig32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The picture's geometry in file bytes.
struct Layout {
    std::size_t rowBytes = 0;    // samples of one row, without the filter byte
    std::size_t pixelBytes = 0;  // the distance the Sub, Average and Paeth filters look back
    std::int32_t height = 0;
    bool sixteen = false;
};

// One row as the file stores it: 8-bit rows straight from the image, 16-bit rows converted to the file's
// 0..65535 scale in big-endian order.
const std::uint8_t* fileRow(const HostImage& image, const Layout& layout, std::int32_t y,
                            std::vector<std::uint8_t>& scratch)
{
    const std::uint8_t* row = image.samples.data() + static_cast<std::size_t>(y) * layout.rowBytes;
    if (!layout.sixteen)
        return row;
    scratch.resize(layout.rowBytes);
    const std::size_t first = static_cast<std::size_t>(y) * (layout.rowBytes / 2);
    for (std::size_t i = 0; i < layout.rowBytes; i += 2) {
        std::uint16_t v;
        std::memcpy(&v, row + i, 2);
        v = fileValue16(image, first + i / 2, v);
        scratch[i] = static_cast<std::uint8_t>(v >> 8);
        scratch[i + 1] = static_cast<std::uint8_t>(v);
    }
    return scratch.data();
}

// The usual heuristic's cost of filtered bytes: the sum of their distances from zero as signed bytes.
unsigned long cost(const std::uint8_t* bytes, std::size_t n)
{
    unsigned long sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<std::int8_t>(bytes[i]))));
    return sum;
}

// Filters one row (prior is the row above, or null for the first) into out: the filter byte, then the row.
// The filter is the one whose bytes sum least as signed values; at level 0 nothing is filtered, since a
// stored stream gains nothing from it. With alone, only None and Sub compete, the filters that need no
// row above.
class RowFilter {
public:
    explicit RowFilter(const Layout& layout) : layout_(layout)
    {
        for (auto& c : candidates_)
            c.resize(layout.rowBytes);
        zeros_.assign(layout.rowBytes, 0);
    }

    void filter(const std::uint8_t* row, const std::uint8_t* prior, bool choose, bool alone, std::uint8_t* out)
    {
        const std::size_t n = layout_.rowBytes, bpp = layout_.pixelBytes;
        if (!choose) {
            out[0] = 0;
            std::memcpy(out + 1, row, n);
            return;
        }
        const std::uint8_t* up = prior ? prior : zeros_.data();
        std::uint8_t* sub = candidates_[0].data();
        std::uint8_t* upf = candidates_[1].data();
        std::uint8_t* avg = candidates_[2].data();
        std::uint8_t* pae = candidates_[3].data();
        const std::size_t lead = std::min(bpp, n);
        // The first pixel has nothing to its left: Sub keeps it, Average halves the byte above, Paeth takes it.
        for (std::size_t i = 0; i < lead; ++i) {
            sub[i] = row[i];
            avg[i] = static_cast<std::uint8_t>(row[i] - (up[i] >> 1));
            pae[i] = static_cast<std::uint8_t>(row[i] - up[i]);
        }
        // Plain loops, one per filter, so that the compiler runs each in vector lanes.
        for (std::size_t i = 0; i < n; ++i)
            upf[i] = static_cast<std::uint8_t>(row[i] - up[i]);
        for (std::size_t i = lead; i < n; ++i)
            sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        for (std::size_t i = lead; i < n; ++i)
            avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
        for (std::size_t i = lead; i < n; ++i) {
            const int a = row[i - bpp], b = up[i], c = up[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int bc = pb <= pc ? b : c;
            pae[i] = static_cast<std::uint8_t>(row[i] - (pa <= pb && pa <= pc ? a : bc));
        }
        const unsigned long sums[5] = {cost(row, n), cost(sub, n), cost(upf, n), cost(avg, n), cost(pae, n)};
        int best = 0;
        for (int f = 1; f < (alone ? 2 : 5); ++f)
            if (sums[f] < sums[best])
                best = f;
        out[0] = static_cast<std::uint8_t>(best);
        std::memcpy(out + 1, best == 0 ? row : candidates_[best - 1].data(), n);
    }

private:
    Layout layout_;
    std::vector<std::uint8_t> candidates_[4];
    std::vector<std::uint8_t> zeros_;
};

// A band's share of the stream: its deflated bytes as one IDAT chunk (length and CRC not yet in front),
// and the Adler-32 of its filtered bytes.
struct Band {
    std::vector<std::uint8_t> chunk;  // "IDAT" and the data
    std::uint32_t crc = 0;
    std::uint32_t adler = 1;
    std::size_t filteredBytes = 0;
    bool done = false;
};

class BandEncoder {
public:
    BandEncoder(const HostImage& image, const Layout& layout, int level, std::int32_t rowsPerBand)
        : image_(image), layout_(layout), level_(level), rowsPerBand_(rowsPerBand), filter_(layout),
          compressor_(libdeflate_alloc_compressor(level), libdeflate_free_compressor)
    {
        if (!compressor_)
            throw std::bad_alloc();
    }
    BandEncoder(const BandEncoder&) = delete;
    BandEncoder& operator=(const BandEncoder&) = delete;

    void encode(std::int32_t band, std::int32_t bandCount, Band& out)
    {
        const std::int32_t first = band * rowsPerBand_;
        const std::int32_t end = std::min(layout_.height, first + rowsPerBand_);
        const std::size_t filteredRow = layout_.rowBytes + 1;
        filtered_.resize(static_cast<std::size_t>(end - first) * filteredRow);
        // The band's first row looks at nothing above it (see filter), so the row before the band is not needed.
        const std::uint8_t* prior = nullptr;
        for (std::int32_t y = first; y < end; ++y) {
            const std::uint8_t* row = fileRow(image_, layout_, y, rowScratch_);
            filter_.filter(row, prior, level_ > 0, y == first && first > 0,
                           filtered_.data() + static_cast<std::size_t>(y - first) * filteredRow);
            if (layout_.sixteen) {
                std::swap(rowScratch_, priorScratch_);
                prior = priorScratch_.data();
            } else {
                prior = row;
            }
        }
        const std::uint8_t* data = filtered_.data();
        const std::size_t size = filtered_.size();

        out.chunk.assign({'I', 'D', 'A', 'T'});
        if (band == 0) {
            // The zlib header: a 32 KiB window, the level's class, and the check bits.
            const unsigned levelClass = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
            const unsigned header = (0x78u << 8) | (levelClass << 6);
            const unsigned checked = header + 31 - header % 31;
            out.chunk.push_back(static_cast<std::uint8_t>(checked >> 8));
            out.chunk.push_back(static_cast<std::uint8_t>(checked));
        }
        const std::size_t used = out.chunk.size();
        // Room for the stream and the empty stored block that ends a band which is not the last.
        out.chunk.resize(used + libdeflate_deflate_compress_bound(compressor_.get(), size) + 5);
        const std::size_t deflated = libdeflate_deflate_compress(compressor_.get(), data, size, out.chunk.data() + used,
                                                                 out.chunk.size() - used);
        if (deflated == 0)
            throw std::runtime_error("the compressor failed");
        std::size_t length = used + deflated;
        if (band != bandCount - 1)
            length = used + continueStream(out.chunk.data() + used, deflated);
        // Shrinking by erase: the buffer never grows here, which resize cannot tell the compiler.
        out.chunk.erase(out.chunk.begin() + static_cast<std::ptrdiff_t>(length), out.chunk.end());
        out.crc = libdeflate_crc32(0, out.chunk.data(), out.chunk.size());
        out.adler = libdeflate_adler32(1, data, size);
        out.filteredBytes = size;
    }

private:
    // A whole deflate stream made into the start of a longer one, in place: its final block's header is found
    // by walking its blocks and its final bit cleared, and the stream goes on with an empty stored block,
    // which ends it on a byte boundary as a sync flush does. Answers the stream's new length; stream has room
    // for 5 more bytes.
    std::size_t continueStream(std::uint8_t* stream, std::size_t size)
    {
        DeflateEnd end;
        if (!walker_.findEnd(stream, size, end) || (end.endBit + 7) / 8 != size)
            throw std::runtime_error("the compressor's stream does not inflate");
        // Clear the final bit, and the unused bits after the block.
        stream[end.finalHeaderBit / 8] =
            static_cast<std::uint8_t>(stream[end.finalHeaderBit / 8] & ~(1u << (end.finalHeaderBit % 8)));
        const int unused = static_cast<int>((8 - end.endBit % 8) % 8);
        stream[size - 1] = static_cast<std::uint8_t>(stream[size - 1] & (0xffu >> unused));
        // The stored block's three header bits (all zero) fit in the unused bits or take a byte of their own;
        // then its lengths, 0 and its complement.
        std::size_t length = size;
        if (unused < 3)
            stream[length++] = 0;
        for (std::uint8_t b : {0x00, 0x00, 0xff, 0xff})
            stream[length++] = b;
        return length;
    }

    const HostImage& image_;
    Layout layout_;
    int level_;
    std::int32_t rowsPerBand_;
    RowFilter filter_;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor_;
    DeflateWalker walker_;
    std::vector<std::uint8_t> filtered_, rowScratch_, priorScratch_;
};

// Writes whole chunks through the sink.
class ChunkWriter {
public:
    explicit ChunkWriter(const std::function<void(const std::uint8_t*, std::size_t)>& sink) : sink_(sink) {}

    void put(const char* type, const std::uint8_t* data, std::size_t size)
    {
        std::uint8_t head[8];
        putBig32(head, static_cast<std::uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0)
            crc = crc32(crc, data, static_cast<uInt>(size));
        std::uint8_t tail[4];
        putBig32(tail, static_cast<std::uint32_t>(crc));
        sink_(head, 8);
        if (size > 0)
            sink_(data, size);
        sink_(tail, 4);
    }

    // A chunk whose type and CRC are already at hand: chunk holds the type and the data.
    void putPrepared(const std::vector<std::uint8_t>& chunk, std::uint32_t crc)
    {
        std::uint8_t head[4], tail[4];
        putBig32(head, static_cast<std::uint32_t>(chunk.size() - 4));
        putBig32(tail, crc);
        sink_(head, 4);
        sink_(chunk.data(), chunk.size());
        sink_(tail, 4);
    }

private:
    const std::function<void(const std::uint8_t*, std::size_t)>& sink_;
};

}  // namespace

bool pngWriterCovers(const HostImage& image)
{
    return (image.colourPlanes == 1 || image.colourPlanes == 3) && (image.depth == 8 || image.depth == 16) &&
           image.width > 0 && image.height > 0 && image.width <= INT32_MAX / 8 &&
           image.samples.size() == image.rowBytes() * static_cast<std::size_t>(image.height);
}

namespace {

void putHeader(ChunkWriter& writer, const HostImage& image)
{
    std::uint8_t ihdr[13];
    putBig32(ihdr, static_cast<std::uint32_t>(image.width));
    putBig32(ihdr + 4, static_cast<std::uint32_t>(image.height));
    ihdr[8] = static_cast<std::uint8_t>(image.depth);
    ihdr[9] = static_cast<std::uint8_t>((image.colourPlanes == 3 ? 2 : 0) | (image.hasAlpha ? 4 : 0));
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    writer.put("IHDR", ihdr, sizeof ihdr);
}

// The bands between the workers that compress them and the writer that puts them out in order. Workers
// take bands in order and stay at most `ahead` bands ahead of the writer, so the compressed bands held at
// once stay few whatever the speed of the disk.
struct BandQueue {
    std::vector<Band> bands;
    std::int32_t ahead = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::int32_t next = 0, written = 0;
    bool stop = false;
    std::exception_ptr failure;

    std::int32_t count() const { return static_cast<std::int32_t>(bands.size()); }

    // A worker: encodes the next band until none is left, the queue stops or an encoder fails.
    void work(const HostImage& image, const Layout& layout, int compression, std::int32_t rowsPerBand)
    {
        BandEncoder encoder(image, layout, compression, rowsPerBand);
        for (;;) {
            std::int32_t band;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count() || next < written + ahead; });
                if (stop || next >= count())
                    return;
                band = next++;
            }
            Band result;
            try {
                encoder.encode(band, count(), result);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
            std::lock_guard lock(mutex);
            bands[static_cast<std::size_t>(band)] = std::move(result);
            bands[static_cast<std::size_t>(band)].done = true;
            changed.notify_all();
        }
    }

    // The writer: waits for band b and takes it; rethrows a worker's failure.
    Band take(std::int32_t b)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return bands[static_cast<std::size_t>(b)].done || failure; });
        if (failure)
            std::rethrow_exception(failure);
        return std::move(bands[static_cast<std::size_t>(b)]);
    }

    void markWritten(std::int32_t b)
    {
        {
            std::lock_guard lock(mutex);
            written = b + 1;
        }
        changed.notify_all();
    }

    void stopWorkers()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
    }
};

// The image data: the bands compressed on workers, put out as IDAT chunks in order, the last one ending
// with the Adler-32 of all filtered bytes.
void putImageData(ChunkWriter& writer, const HostImage& image, const Layout& layout, const PngWriteOptions& options,
                  std::int32_t rowsPerBand, std::int32_t bandCount)
{
    const int requested = options.threads > 0 ? options.threads : availableProcessors();
    const int workers = std::max(1, std::min<int>(requested, bandCount));
    BandQueue queue;
    queue.bands.resize(static_cast<std::size_t>(bandCount));
    queue.ahead = 2 * workers;
    std::vector<std::thread> threads;
    const auto finish = [&] {
        queue.stopWorkers();
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    };
    try {
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([&] { queue.work(image, layout, options.compression, rowsPerBand); });
        std::uint32_t adler = 1;
        for (std::int32_t b = 0; b < bandCount; ++b) {
            Band band = queue.take(b);
            adler = static_cast<std::uint32_t>(
                adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes)));
            if (b == bandCount - 1) {
                // The stream ends with the Adler-32 of all filtered bytes, in the last band's chunk.
                std::uint8_t trailer[4];
                putBig32(trailer, adler);
                band.chunk.insert(band.chunk.end(), trailer, trailer + 4);
                band.crc = static_cast<std::uint32_t>(crc32_combine(band.crc, crc32(0, trailer, 4), 4));
            }
            writer.putPrepared(band.chunk, band.crc);
            queue.markWritten(b);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace

void encodePng(const HostImage& image, const PngExtraChunks& chunks, const PngWriteOptions& options,
               const std::function<void(const std::uint8_t* data, std::size_t size)>& sink)
{
    if (!pngWriterCovers(image))
        throw std::invalid_argument("the PNG writer covers grey and RGB images of 8 and 16 bits");
    if (options.compression < 0 || options.compression > 9)
        throw std::invalid_argument("the compression level is 0 to 9");
    Layout layout;
    layout.rowBytes = image.rowBytes();
    layout.pixelBytes = image.pixelBytes();
    layout.height = image.height;
    layout.sixteen = image.depth == 16;
    // A band row count fixed by the picture alone, so that the bytes never depend on the thread count.
    const std::size_t filteredRow = layout.rowBytes + 1;
    const auto rowsPerBand = static_cast<std::int32_t>(
        std::clamp<std::size_t>(kBandBytes / filteredRow, 1, static_cast<std::size_t>(image.height)));
    const std::int32_t bandCount = (image.height + rowsPerBand - 1) / rowsPerBand;

    ChunkWriter writer(sink);
    sink(kSignature, sizeof kSignature);
    putHeader(writer, image);
    for (const PngChunk& c : chunks.beforeImage)
        writer.put(c.type.data(), c.data.data(), c.data.size());
    if (bandCount > 1) {
        std::uint8_t index[kPngBandIndexBytes];
        putBig32(index, static_cast<std::uint32_t>(rowsPerBand));
        putBig32(index + 4, static_cast<std::uint32_t>(bandCount));
        writer.put(kPngBandIndexChunk, index, sizeof index);
    }
    putImageData(writer, image, layout, options, rowsPerBand, bandCount);
    for (const PngChunk& c : chunks.afterImage)
        writer.put(c.type.data(), c.data.data(), c.data.size());
    writer.put("IEND", nullptr, 0);
}

std::vector<PngChunk> splitPngChunks(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0)
        throw std::runtime_error("not a PNG file");
    std::vector<PngChunk> chunks;
    std::size_t at = 8;
    while (at < size) {
        if (size - at < 12)
            throw std::runtime_error("a chunk runs past the end of the file");
        const std::uint32_t length = getBig32(data + at);
        if (length > size - at - 12)
            throw std::runtime_error("a chunk runs past the end of the file");
        const uLong crc = crc32(0, data + at + 4, length + 4);
        if (crc != getBig32(data + at + 8 + length))
            throw std::runtime_error("a chunk's CRC is wrong");
        PngChunk c;
        std::memcpy(c.type.data(), data + at + 4, 4);
        c.data.assign(data + at + 8, data + at + 8 + length);
        chunks.push_back(std::move(c));
        at += 12 + length;
        if (std::memcmp(chunks.back().type.data(), "IEND", 4) == 0)
            break;
    }
    return chunks;
}

bool splitExtraChunks(const std::vector<std::uint8_t>& png, PngExtraChunks& chunks)
{
    try {
        bool pixelsSeen = false;
        for (PngChunk& c : splitPngChunks(png.data(), png.size())) {
            const std::string type(c.type.begin(), c.type.end());
            if (type == "IDAT")
                pixelsSeen = true;
            else if (type != "IHDR" && type != "IEND")
                (pixelsSeen ? chunks.afterImage : chunks.beforeImage).push_back(std::move(c));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace hostkit
