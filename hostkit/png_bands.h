// The image data of a PNG that the host's writer cut into bands (kPngBandIndexChunk), taken apart again on
// every processor while the file is still being read; and the row filters both PNG readers use.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hostkit/image.h"

struct z_stream_s;
struct libdeflate_decompressor;

namespace hostkit {

// One row's filter undone: in holds the filtered bytes, previous the row above (zeros for the first row), out
// receives the n samples; out may lie just before in in the same buffer. bpp is the distance to the pixel on
// the left in bytes (1, 2, 3, 4, 6 or 8); false for a filter or distance the format does not have.
bool unfilterPngRow(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* previous, std::uint8_t* out,
                    std::size_t n, std::size_t bpp);

// The rows of an image inflated in one piece undone in place: each row's filter byte and rowBytes filtered
// bytes become its rowBytes samples, packed from the buffer's start. Rows filtered with None or Sub need no
// row above, so the runs of rows that start at them are undone on several processors. False for a filter
// or distance the format does not have.
bool unfilterRowsInPlace(std::uint8_t* data, std::size_t rowBytes, std::size_t height, std::size_t bpp);

// The file's 16-bit samples (big-endian) in the host's byte order, still on the file's 0..65535 scale.
void pngSamplesFromBigEndian(std::uint8_t* bytes, std::size_t count);

// Whether taking a picture of bandCount bands apart pays on the processors this thread may use: each band
// goes through zlib's inflate, which takes about twice libdeflate's time for the whole stream, so it takes
// three processors or more.
bool pngBandsPayOff(std::uint32_t bandCount);

// Decodes the bands as their chunks come in. Each band is inflated on its own into a worker's scratch as
// soon as its chunk is in, then unfiltered into its rows of the image. A band is taken only when decoding it
// alone provably reads it as the whole stream would: its stream ends exactly at its chunk's end, on a byte
// boundary between blocks (the last band with the stream's final block), it refers to nothing before it, it
// holds exactly its rows, and its first row's filter needs no row above. The Adler-32 of all bands together
// must be the stream's. Anything else fails the decoder, and the caller reads the stream whole as for any
// other file.
class PngBandDecoder {
public:
    // The image's geometry is set, its samples empty; streamBytes is the most the chunks can hold together
    // (what is left of the file). The workers start at once.
    PngBandDecoder(std::uint32_t rowsPerBand, std::uint32_t bandCount, std::size_t streamBytes, HostImage& image);
    ~PngBandDecoder();
    PngBandDecoder(const PngBandDecoder&) = delete;
    PngBandDecoder& operator=(const PngBandDecoder&) = delete;

    // Room for the next image data chunk, of size bytes: one of a few buffers that the bands decoded give
    // back, so that the chunks take little memory that has never been used; it waits while all of them hold
    // chunks not yet decoded. nullptr when no band's chunk can be that large, or once decoding has failed.
    std::uint8_t* chunkRoom(std::size_t size);
    // The next chunk is in the room chunkRoom gave for it, its CRC checked.
    void chunkRead();

    // Nothing more will come: the chunks are all read (whole) or the reading stopped early (not whole).
    // Answers whether every band decoded; the image then holds its samples (16-bit ones in the host's byte
    // order), else none.
    bool finish(bool whole);

private:
    std::size_t bandRows(std::uint32_t band) const;
    void fail();
    void join();
    // Worker number worker of workers faults in its share of the chunk buffers' and the image's memory.
    void makeRoom(int worker, int workers);
    // count shares are done (or will never be); after the last, the image gets its size.
    void sharesDone(int count);
    bool waitForChunk(std::uint32_t band);
    bool waitForRoom();
    void work();
    // A band through a worker's own inflaters: zlib's for the bands that end between blocks, libdeflate's
    // for the last, which ends the stream.
    bool decodeBand(std::uint32_t band, z_stream_s& inflater, libdeflate_decompressor* lastInflater,
                    std::vector<std::uint8_t>& scratch);

    struct Chunk {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t buffer = 0;
    };

    std::uint32_t rowsPerBand_;
    HostImage& image_;
    std::vector<Chunk> chunks_;  // written by the reading thread before read_ counts them
    // The chunk buffers, each of bufferBytes_, and the free ones.
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
    std::size_t bufferBytes_ = 0;
    std::vector<std::size_t> freeBuffers_;
    std::vector<std::uint32_t> adlers_;
    std::vector<std::uint8_t> zeroRow_;  // the row above a band's first: None and Sub never read it
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t read_ = 0;   // chunks in the stream
    bool ended_ = false;     // no more will come
    bool roomMade_ = false;  // the image has its rows
    bool started_ = false;   // every worker thread is created
    int populating_ = 0;     // workers still faulting in their share of the buffers
    std::atomic<bool> failed_{false};
    std::atomic<std::uint32_t> next_{0};
};

}  // namespace hostkit
