#include "hostkit/png_bands.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "hostkit/fresh_memory.h"
#include "hostkit/processors.h"

namespace hostkit {

namespace {

// Below this many samples the rows are undone on one thread: starting workers would take longer.
constexpr std::size_t kParallelUnfilterBytes = 1 << 20;

// The Paeth predictor of a byte from the ones on its left (a), above (b) and above-left (c): left when
// its distance is the least, else above when that is no more than above-left's, else above-left; chosen
// with masks, since on real pictures the choice is too irregular for a branch.
inline int paeth(int a, int b, int c)
{
    const int toB = b - c, toA = a - c;
    const int pa = std::abs(toB), pb = std::abs(toA), pc = std::abs(toA + toB);
    const int aboveOrCorner = c ^ ((b ^ c) & -static_cast<int>(pb <= pc));
    return aboveOrCorner ^ ((a ^ aboveOrCorner) & -static_cast<int>(pa <= std::min(pb, pc)));
}

// One row's filter undone: in holds the filtered bytes, previous the row above (zeros for the first row),
// out receives the samples; out may lie just before in in the same buffer, since each byte is read before
// anything at or after it is written. The distance to the pixel on the left is a constant, so that the
// samples of one pixel are worked on side by side.
template <std::size_t Bpp>
bool unfilterRow(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* previous, std::uint8_t* out,
                 std::size_t n)
{
    switch (filter) {
    case 0: std::memmove(out, in, n); return true;
    case 1:
        for (std::size_t i = 0; i < Bpp && i < n; ++i)
            out[i] = in[i];
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + out[i - Bpp]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + previous[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < Bpp && i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + (previous[i] >> 1));
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + ((unsigned(out[i - Bpp]) + previous[i]) >> 1));
        return true;
    case 4:
        // With nothing on the left the predictor is the byte above.
        for (std::size_t i = 0; i < Bpp && i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + previous[i]);
        for (std::size_t i = Bpp; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + paeth(out[i - Bpp], previous[i], previous[i - Bpp]));
        return true;
    default: return false;
    }
}

// Two rows filtered with Paeth undone together into buffers apart from their input: the second a pixel
// behind the first, so that each step works on two pixels that do not wait for each other (one row's
// pixels must be done one after another). in0 and in1 are the rows' filtered bytes (after the filter
// byte), above the row over the first.
template <std::size_t Bpp>
void unpaethTwoRows(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* above, std::uint8_t* out0,
                    std::uint8_t* out1, std::size_t n)
{
    // For each byte of a pixel: the first row's last two results, and the second row's last result.
    int last0[Bpp] = {}, before0[Bpp] = {}, last1[Bpp] = {};
    const std::size_t pixels = n / Bpp;
    for (std::size_t p = 0; p <= pixels; ++p)
        for (std::size_t k = 0; k < Bpp; ++k) {
            if (p > 0) {
                const std::size_t i = (p - 1) * Bpp + k;
                last1[k] = static_cast<std::uint8_t>(in1[i] + paeth(last1[k], last0[k], before0[k]));
                out1[i] = static_cast<std::uint8_t>(last1[k]);
            }
            if (p < pixels) {
                const std::size_t i = p * Bpp + k;
                const int r = static_cast<std::uint8_t>(in0[i] + paeth(last0[k], above[i], p > 0 ? above[i - Bpp] : 0));
                out0[i] = static_cast<std::uint8_t>(r);
                before0[k] = last0[k];
                last0[k] = r;
            }
        }
}

bool unpaethTwoRows(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* above, std::uint8_t* out0,
                    std::uint8_t* out1, std::size_t n, std::size_t bpp)
{
    switch (bpp) {
    case 1: unpaethTwoRows<1>(in0, in1, above, out0, out1, n); return true;
    case 2: unpaethTwoRows<2>(in0, in1, above, out0, out1, n); return true;
    case 3: unpaethTwoRows<3>(in0, in1, above, out0, out1, n); return true;
    case 4: unpaethTwoRows<4>(in0, in1, above, out0, out1, n); return true;
    case 6: unpaethTwoRows<6>(in0, in1, above, out0, out1, n); return true;
    case 8: unpaethTwoRows<8>(in0, in1, above, out0, out1, n); return true;
    default: return false;
    }
}

std::uint32_t big32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

bool unfilterPngRow(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* previous, std::uint8_t* out,
                    std::size_t n, std::size_t bpp)
{
    switch (bpp) {
    case 1: return unfilterRow<1>(filter, in, previous, out, n);
    case 2: return unfilterRow<2>(filter, in, previous, out, n);
    case 3: return unfilterRow<3>(filter, in, previous, out, n);
    case 4: return unfilterRow<4>(filter, in, previous, out, n);
    case 6: return unfilterRow<6>(filter, in, previous, out, n);
    case 8: return unfilterRow<8>(filter, in, previous, out, n);
    default: return false;
    }
}

bool unfilterRowsInPlace(std::uint8_t* data, std::size_t rowBytes, std::size_t height, std::size_t bpp)
{
    const std::size_t filteredRow = rowBytes + 1;
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    // The rows that need no row above start the runs; runs in order make up a worker's part, the parts
    // about equal in rows.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(availableProcessors()), height);
    std::vector<std::size_t> partStarts = {0};
    if (workers > 1 && rowBytes * height >= kParallelUnfilterBytes)
        for (std::size_t y = 1; y < height && partStarts.size() < workers; ++y)
            if (data[y * filteredRow] <= 1 && y * workers >= partStarts.size() * height)
                partStarts.push_back(y);
    partStarts.push_back(height);

    std::vector<char> ok(partStarts.size() - 1, 0);
    // A part's first rows go where the row above the part still holds filtered bytes that another worker has
    // yet to read (a row's samples lie one byte further towards the start than the row before's): the rows
    // whose place starts before the end of those bytes are undone aside, and put in place once all are done.
    std::vector<std::vector<std::uint8_t>> aside(partStarts.size() - 1);
    runShares(partStarts.size() - 1, [&](std::size_t part) {
        const std::size_t first = partStarts[part], end = partStarts[part + 1];
        const std::size_t asideRows = first == 0 ? 0 : std::min(end - first, (first + rowBytes - 1) / rowBytes);
        aside[part].resize(asideRows * rowBytes);
        const std::uint8_t* previous = zeros.data();
        for (std::size_t y = first; y < end; ++y) {
            const std::uint8_t* in = data + y * filteredRow;
            std::uint8_t* out =
                y - first < asideRows ? aside[part].data() + (y - first) * rowBytes : data + y * rowBytes;
            if (!unfilterPngRow(in[0], in + 1, previous, out, rowBytes, bpp))
                return;
            previous = out;
        }
        ok[part] = 1;
    });
    for (std::size_t part = 0; part < aside.size(); ++part) {
        if (ok[part] == 0)
            return false;
        if (!aside[part].empty())
            std::memcpy(data + partStarts[part] * rowBytes, aside[part].data(), aside[part].size());
    }
    return true;
}

void pngSamplesFromBigEndian(std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t v = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        std::memcpy(bytes + 2 * i, &v, 2);
    }
}

bool pngBandsPayOff(std::uint32_t bandCount)
{
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(availableProcessors()), bandCount) >= 3;
}

PngBandDecoder::PngBandDecoder(std::uint32_t rowsPerBand, std::uint32_t bandCount, std::size_t streamBytes,
                               HostImage& image)
    : rowsPerBand_(rowsPerBand), image_(image)
{
    const std::uint64_t height = static_cast<std::uint64_t>(image.height);
    if (bandCount < 2 || rowsPerBand == 0 || (height + rowsPerBand - 1) / rowsPerBand != bandCount) {
        failed_ = true;
        return;
    }
    chunks_.resize(bandCount);
    adlers_.assign(bandCount, 0);
    zeroRow_.assign(image.rowBytes(), 0);
    // The reading thread keeps a processor: it reads chunks as long as the workers give buffers back.
    const int workers = std::max(1, std::min<int>(availableProcessors() - 1, static_cast<int>(bandCount)));
    try {
        reserveLargePages(image_.samples, image_.rowBytes() * static_cast<std::size_t>(image_.height));
        threads_.reserve(static_cast<std::size_t>(workers));
        // A band's chunk holds its rows deflated, which takes at most a little more than the rows do, and no
        // more than the file holds. Twice as many buffers as workers let the reading stay ahead of them when
        // several finish at once; together never much more than the file.
        const std::size_t bandBytes = std::size_t(rowsPerBand) * (image.rowBytes() + 1);
        bufferBytes_ = std::max<std::size_t>(1, std::min(bandBytes + bandBytes / 4096 + 1024, streamBytes));
        const std::size_t count = std::min<std::size_t>({bandCount, 2 * static_cast<std::size_t>(workers) + 2,
                                                         std::max<std::size_t>(3, 2 * streamBytes / bufferBytes_)});
        for (std::size_t i = 0; i < count; ++i) {
            buffers_.emplace_back(new std::uint8_t[bufferBytes_]);
            freeBuffers_.push_back(count - 1 - i);
        }
    } catch (const std::bad_alloc&) {
        failed_ = true;
        return;
    }
    populating_ = workers;
    try {
        // Each worker first faults in its share of the stream's and the image's memory, while the file is
        // read; then it inflates bands as they come.
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this, i, workers] {
                makeRoom(i, workers);
                work();
            });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the bands are shared out among those that started, and the shares
        // of the memory left to the ones that did not start are faulted in as they are written.
        if (threads_.empty())
            failed_ = true;
        else
            sharesDone(workers - static_cast<int>(threads_.size()));
    }
    std::lock_guard lock(mutex_);
    started_ = true;
    changed_.notify_all();
}

PngBandDecoder::~PngBandDecoder()
{
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        failed_ = true;
        changed_.notify_all();
    }
    join();
}

std::uint8_t* PngBandDecoder::chunkRoom(std::size_t size)
{
    std::unique_lock lock(mutex_);
    if (size > bufferBytes_ || read_ >= chunks_.size())
        failed_ = true;
    changed_.wait(lock, [&] { return failed_ || !freeBuffers_.empty(); });
    if (failed_) {
        changed_.notify_all();
        return nullptr;
    }
    Chunk& chunk = chunks_[read_];
    chunk.buffer = freeBuffers_.back();
    freeBuffers_.pop_back();
    chunk.data = buffers_[chunk.buffer].get();
    chunk.size = size;
    return chunk.data;
}

void PngBandDecoder::chunkRead()
{
    std::lock_guard lock(mutex_);
    if (read_ >= chunks_.size() || chunks_[read_].data == nullptr) {
        failed_ = true;
    } else {
        ++read_;
    }
    changed_.notify_all();
}

bool PngBandDecoder::finish(bool whole)
{
    {
        std::lock_guard lock(mutex_);
        if (!whole || read_ != chunks_.size())
            failed_ = true;
        ended_ = true;
        changed_.notify_all();
    }
    join();
    const std::size_t filteredRow = image_.rowBytes() + 1;
    std::uint32_t adler = 1;
    for (std::uint32_t b = 0; b < chunks_.size() && !failed_; ++b)
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, adlers_[b], static_cast<z_off_t>(bandRows(b) * filteredRow)));
    // The stream ends with its check sum, in the last chunk's buffer, which no chunk after it can take. A
    // decoder that failed from the start (an index that does not fit the picture) has no chunks at all.
    bool holds = !failed_;
    if (holds) {
        const Chunk& last = chunks_.back();
        holds = last.size >= 4 && adler == big32(last.data + last.size - 4);
    }
    if (!holds) {
        failed_ = true;
        image_.samples.clear();
    }
    return holds;
}

std::size_t PngBandDecoder::bandRows(std::uint32_t band) const
{
    const std::uint64_t first = std::uint64_t(band) * rowsPerBand_;
    return static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerBand_, std::uint64_t(image_.height) - first));
}

void PngBandDecoder::fail()
{
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
}

void PngBandDecoder::join()
{
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

void PngBandDecoder::makeRoom(int worker, int workers)
{
    // Faulting memory in holds up the creation of threads (their stacks are mapped too), so it waits for
    // all of them.
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    const std::size_t total = image_.rowBytes() * static_cast<std::size_t>(image_.height);
    const auto share = [&](const std::uint8_t* begin, std::size_t size) {
        const std::size_t each = (size + static_cast<std::size_t>(workers) - 1) / static_cast<std::size_t>(workers);
        const std::size_t from = std::min(size, each * static_cast<std::size_t>(worker));
        populatePages(begin + from, std::min(size - from, each));
    };
    for (std::size_t i = static_cast<std::size_t>(worker); i < buffers_.size(); i += static_cast<std::size_t>(workers))
        populatePages(buffers_[i].get(), bufferBytes_);
    share(image_.samples.data(), total);
    sharesDone(1);
}

void PngBandDecoder::sharesDone(int count)
{
    {
        std::lock_guard lock(mutex_);
        populating_ -= count;
        if (populating_ > 0)
            return;
    }
    // The last share done sizes the image, writing memory that is already there.
    try {
        image_.samples.resize(image_.rowBytes() * static_cast<std::size_t>(image_.height));
    } catch (const std::bad_alloc&) {
        fail();
        return;
    }
    std::lock_guard lock(mutex_);
    roomMade_ = true;
    changed_.notify_all();
}

bool PngBandDecoder::waitForChunk(std::uint32_t band)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || band < read_ || ended_; });
    return !failed_ && band < read_;
}

bool PngBandDecoder::waitForRoom()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || roomMade_; });
    return !failed_;
}

void PngBandDecoder::work()
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        fail();
        return;
    }
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> last(libdeflate_alloc_decompressor(),
                                                                                      libdeflate_free_decompressor);
    std::vector<std::uint8_t> scratch;
    for (std::uint32_t b; !failed_ && (b = next_.fetch_add(1)) < chunks_.size();) {
        if (!waitForChunk(b))
            break;
        bool done = false;
        try {
            done = decodeBand(b, z, last.get(), scratch);
        } catch (const std::bad_alloc&) {
        }
        if (!done) {
            fail();
            break;
        }
        // The band is in its rows: its chunk's buffer takes another.
        std::lock_guard lock(mutex_);
        freeBuffers_.push_back(chunks_[b].buffer);
        changed_.notify_all();
    }
    inflateEnd(&z);
}

bool PngBandDecoder::decodeBand(std::uint32_t b, z_stream& z, libdeflate_decompressor* lastInflater,
                                std::vector<std::uint8_t>& scratch)
{
    const std::size_t rowBytes = image_.rowBytes(), filteredRow = rowBytes + 1;
    const std::size_t rows = bandRows(b), expected = rows * filteredRow;
    const bool isFirst = b == 0, isLast = b + 1 == chunks_.size();
    const Chunk chunk = chunks_[b];
    const std::uint8_t* in = chunk.data;
    if (chunk.size < (isFirst ? 2u : 0u) + (isLast ? 4u : 0u))
        return false;
    // The zlib header: deflate with a window of at most 32 KiB, no preset dictionary, the check bits right.
    if (isFirst && ((in[0] & 0x0f) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) != 0 || ((in[0] << 8) | in[1]) % 31 != 0))
        return false;
    const std::size_t inSize = chunk.size - (isFirst ? 2 : 0) - (isLast ? 4 : 0);
    in += isFirst ? 2 : 0;
    scratch.resize(expected);
    if (isLast) {
        std::size_t consumed = 0, produced = 0;
        if (lastInflater == nullptr ||
            libdeflate_deflate_decompress_ex(lastInflater, in, inSize, scratch.data(), expected, &consumed,
                                             &produced) != LIBDEFLATE_SUCCESS ||
            consumed != inSize || produced != expected)
            return false;
    } else {
        if (inflateReset(&z) != Z_OK)
            return false;
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(inSize);
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(expected);
        const int result = inflate(&z, Z_NO_FLUSH);
        // All input taken, all rows made, and the stream waits for the next block's header with no bit left
        // over: a byte boundary between blocks, not the final one.
        if ((result != Z_OK && result != Z_BUF_ERROR) || z.avail_in != 0 || z.avail_out != 0 || z.data_type != 128)
            return false;
    }
    adlers_[b] = libdeflate_adler32(1, scratch.data(), expected);
    if (!isFirst && scratch[0] > 1)
        return false;
    if (!waitForRoom())
        return false;
    std::uint8_t* out = image_.samples.data() + std::size_t(b) * rowsPerBand_ * rowBytes;
    const std::uint8_t* previous = zeroRow_.data();
    for (std::size_t r = 0; r < rows;) {
        const std::uint8_t* row = scratch.data() + r * filteredRow;
        // Two Paeth rows in a row are undone together.
        if (r + 1 < rows && row[0] == 4 && row[filteredRow] == 4) {
            if (!unpaethTwoRows(row + 1, row + filteredRow + 1, previous, out + r * rowBytes, out + (r + 1) * rowBytes,
                                rowBytes, image_.pixelBytes()))
                return false;
            previous = out + (r + 1) * rowBytes;
            r += 2;
            continue;
        }
        if (!unfilterPngRow(row[0], row + 1, previous, out + r * rowBytes, rowBytes, image_.pixelBytes()))
            return false;
        previous = out + r * rowBytes;
        ++r;
    }
    if (image_.depth == 16)
        pngSamplesFromBigEndian(out, rows * rowBytes / 2);
    return true;
}

}  // namespace hostkit
