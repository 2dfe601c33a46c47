// The JPEG encoder and decoder over libjpeg, with memory destination and source. Library errors
// come back by longjmp into one small function per operation, which owns nothing with a destructor.
#include "files/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "files/website.h"

// Encodes RGB rows into a JPEG stream in a caller's buffer, and decodes such a stream from memory
// into rows handed to a callback. The public functions check their arguments, put a job on the
// heap and pass it to runEncode or runDecode, which drive libjpeg. The job holds the library's
// record, the error trap and the memory destination or source, so the library's callbacks find
// their state by casting the pointers it gives them. A library error jumps back into the run
// function, which destroys the record and reports failure.
const unsigned int kJpegLuminance80[64] = {
    2, 2, 2, 2, 3, 4,  5,  6,  2, 2, 2, 2, 3,  4,  5,  6,  2, 2, 2, 2, 4,  5,  7,  9,  2, 2, 2, 4,  5,  7,  9,  12,
    3, 3, 4, 5, 8, 13, 12, 12, 4, 4, 5, 7, 13, 12, 12, 12, 5, 5, 7, 9, 12, 12, 12, 12, 6, 6, 9, 12, 12, 12, 12, 12,
};

const unsigned int kJpegChrominance80[64] = {
    3,  3,  5,  9,  10, 15, 15, 15, 3,  4,  6,  13, 14, 12, 12, 12, 5,  6,  9,  14, 12, 12,
    12, 12, 9,  13, 14, 12, 12, 12, 12, 12, 10, 14, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12,
    12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12,
};

// The range 0..99 keeps quality / 10 within 0..9, the decile that runEncode tests.
int limitJpegQuality(int quality)
{
    if (quality < 0)
        return 0;
    if (quality >= 100)
        return 99;
    return quality;
}

namespace {

constexpr int kMaximumScans = 500;  // more scans than this only waste time
constexpr long kDecoderMemoryLimit = 64L * 1024 * 1024;

// The jump buffer is filled by setjmp in runEncode or runDecode and is valid only while that
// function is still running. The library must not be called with this trap before then.
struct ErrorTrap {
    jpeg_error_mgr manager;  // first, so the library's pointer is also the trap's
    std::jmp_buf jump;
    bool warningsAreErrors;
};

// The library expects error_exit not to return. The value 1 makes setjmp return non-zero, which
// leads to the cleanup branch.
[[noreturn]] void trapError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Warnings mean corrupt data; when decoding they end the operation like errors.
void trapMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are warnings; the others are trace messages and are dropped. The encoder
    // installs the trap with false, so warnings do not stop it.
    if (level < 0 && reinterpret_cast<ErrorTrap*>(cinfo->err)->warningsAreErrors)
        trapError(cinfo);
}

// Replaces the library's default, which prints to stderr.
void silentOutput(j_common_ptr) {}

void installTrap(ErrorTrap& trap, bool warningsAreErrors)
{
    // Fills in every handler with its default, so it must run before the three replacements below.
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = trapError;
    trap.manager.emit_message = trapMessage;
    trap.manager.output_message = silentOutput;
    trap.warningsAreErrors = warningsAreErrors;
}

// ---- encoding

struct StagingDestination {
    // Must stay first: the library knows only this part, and destinationOf casts its pointer back
    // to the whole record.
    jpeg_destination_mgr manager;
    JOCTET staging[kJpegStagingSize];
    std::uint8_t* out;
    std::int64_t capacity;
    // Bytes already copied to out. Both copying callbacks compare the space left with the block
    // first, so this never exceeds capacity.
    std::int64_t produced;
};

StagingDestination& destinationOf(j_compress_ptr cinfo)
{
    return *reinterpret_cast<StagingDestination*>(cinfo->dest);
}

// Also called by emptyDestination to rewind the staging area after each full block.
void startDestination(j_compress_ptr cinfo)
{
    StagingDestination& d = destinationOf(cinfo);
    d.manager.next_output_byte = d.staging;
    d.manager.free_in_buffer = sizeof d.staging;
}

// The library calls this when the staging area is full, so the whole area is copied, whatever
// free_in_buffer says. With a capacity of 10000, two blocks fill 8192 bytes; the third finds 1808
// left and ends the encoding with an error.
boolean emptyDestination(j_compress_ptr cinfo)
{
    StagingDestination& d = destinationOf(cinfo);
    if (d.capacity - d.produced < static_cast<std::int64_t>(sizeof d.staging))
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
    std::memcpy(d.out + d.produced, d.staging, sizeof d.staging);
    d.produced += static_cast<std::int64_t>(sizeof d.staging);
    startDestination(cinfo);
    return TRUE;
}

// Copies the last, partly filled block: with 4000 bytes still free, 96 are pending.
// jpeg_finish_compress calls it, so produced is complete only after that.
void finishDestination(j_compress_ptr cinfo)
{
    StagingDestination& d = destinationOf(cinfo);
    const auto pending = static_cast<std::int64_t>(sizeof d.staging - d.manager.free_in_buffer);
    if (d.capacity - d.produced < pending)
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
    std::memcpy(d.out + d.produced, d.staging, static_cast<std::size_t>(pending));
    d.produced += pending;
}

// The header announces the length, so exactly that many bytes must follow. data may be null when
// dataLength is 0.
void writeMarker(j_compress_ptr cinfo, int code, const char* prefix, unsigned prefixLength, const std::uint8_t* data,
                 unsigned dataLength)
{
    jpeg_write_m_header(cinfo, code, prefixLength + dataLength);
    for (unsigned i = 0; i < prefixLength; ++i)
        jpeg_write_m_byte(cinfo, static_cast<unsigned char>(prefix[i]));
    for (unsigned i = 0; i < dataLength; ++i)
        jpeg_write_m_byte(cinfo, data[i]);
}

constexpr unsigned kMarkerDataLimit = 65533;  // a marker's length field counts itself

// The markers after SOI and APP0: website comment, Exif, ICC profile pieces, IPTC.
void writeSystemMarkers(j_compress_ptr cinfo, const JpegMetadata& metadata)
{
    writeMarker(cinfo, JPEG_COM, kWebsiteAddress, sizeof kWebsiteAddress, nullptr, 0);
    // A block too long for one marker is left out whole, and the encoding goes on without it.
    if (metadata.exif != nullptr && metadata.exifLength > 0 &&
        static_cast<unsigned>(metadata.exifLength) <= kMarkerDataLimit)
        writeMarker(cinfo, JPEG_APP0 + 1, "", 0, metadata.exif, static_cast<unsigned>(metadata.exifLength));
    if (metadata.icc != nullptr && metadata.iccLength > 0) {
        // Rounds up: a profile of 70000 bytes needs two pieces, of 65519 and 4481 bytes. A full
        // piece and its 14-byte prefix make 65533, exactly the marker limit.
        const std::int64_t pieces = (metadata.iccLength + kJpegIccChunk - 1) / kJpegIccChunk;
        // The piece count is one byte: a profile needing more markers is left out.
        for (std::int64_t i = 0; pieces <= 255 && i < pieces; ++i) {
            const std::int64_t start = i * kJpegIccChunk;
            const std::int64_t left = metadata.iccLength - start;
            const unsigned length = static_cast<unsigned>(left < kJpegIccChunk ? left : kJpegIccChunk);
            // The text takes 11 bytes and the rest of the array is zero, so byte 11 is its
            // terminator. Bytes 12 and 13 hold the piece number, counted from 1, and the number of
            // pieces.
            char prefix[14] = "ICC_PROFILE";
            prefix[12] = static_cast<char>(i + 1);
            prefix[13] = static_cast<char>(pieces);
            writeMarker(cinfo, JPEG_APP0 + 2, prefix, sizeof prefix, metadata.icc + start, length);
        }
    }
    static constexpr char kPhotoshop[] = "Photoshop 3.0";
    if (metadata.iptc != nullptr && metadata.iptcLength > 0 &&
        static_cast<unsigned>(metadata.iptcLength) <= kMarkerDataLimit - sizeof kPhotoshop)
        writeMarker(cinfo, JPEG_APP0 + 13, kPhotoshop, sizeof kPhotoshop, metadata.iptc,
                    static_cast<unsigned>(metadata.iptcLength));
}

struct EncodeJob {
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    StagingDestination destination;
    const JpegRowSource* source;
    const JpegMetadata* metadata;
    int quality;
    // The size of the stream after padding, which can be larger than the picture's own.
    std::int32_t width;
    std::int32_t height;
};

bool runEncode(EncodeJob& job)
{
    jpeg_compress_struct& c = job.cinfo;
    installTrap(job.trap, false);
    // Creating the record can already raise an error, so the handler and the jump target must both
    // be in place before jpeg_create_compress.
    c.err = &job.trap.manager;
    if (setjmp(job.trap.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    job.destination.manager.init_destination = startDestination;
    job.destination.manager.empty_output_buffer = emptyDestination;
    job.destination.manager.term_destination = finishDestination;
    // Set only now because jpeg_create_compress clears the record except for its error handler.
    c.dest = &job.destination.manager;

    c.image_width = static_cast<JDIMENSION>(job.width);
    c.image_height = static_cast<JDIMENSION>(job.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Derives its settings from in_color_space, so that must be set before, and the changes to the
    // defaults must come after.
    jpeg_set_defaults(&c);
    c.optimize_coding = TRUE;
    for (int i = 0; i < c.num_components; ++i) {
        // One sample per pixel for every component keeps the colour at full resolution; the
        // default would halve it in both directions.
        c.comp_info[i].h_samp_factor = 1;
        c.comp_info[i].v_samp_factor = 1;
    }
    // Integer division selects 80..89, so 80 and 89 give the same tables. The scale of 100 uses
    // the values unchanged; table 0 serves luminance and table 1 chrominance.
    if (job.quality / 10 == 8) {
        jpeg_add_quant_table(&c, 0, kJpegLuminance80, 100, FALSE);
        jpeg_add_quant_table(&c, 1, kJpegChrominance80, 100, FALSE);
    } else {
        jpeg_set_quality(&c, job.quality, FALSE);
    }
    jpeg_start_compress(&c, TRUE);
    // The library accepts extra markers only between the start of compression and the first row.
    writeSystemMarkers(&c, *job.metadata);

    // The row belongs to the library's image pool and is released with the record, even after an
    // error jump.
    JSAMPARRAY row = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE,
                                            static_cast<JDIMENSION>(job.width) * 3, 1);
    while (c.next_scanline < c.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines. For a picture 10 rows high it runs to
        // 15, so readRow has to supply the padding rows.
        job.source->readRow(job.source->context, static_cast<std::int32_t>(c.next_scanline), job.width, row[0]);
        jpeg_write_scanlines(&c, row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// ---- decoding

struct BlockSource {
    jpeg_source_mgr manager;
    const std::uint8_t* bytes;
    std::int64_t capacity;
    // Counts the bytes handed to the library, not those it has used.
    std::int64_t offset;
};

BlockSource& sourceOf(j_decompress_ptr cinfo)
{
    return *reinterpret_cast<BlockSource*>(cinfo->src);
}

// Nothing to prepare: the job starts zeroed, so the buffer is empty and the first read calls
// fillSource.
void startSource(j_decompress_ptr) {}

// Points the library straight into the caller's bytes without copying. A stream of 5000 bytes is
// given as 4096 and then 904; a further request is an error, so a truncated stream fails instead
// of being filled up.
boolean fillSource(j_decompress_ptr cinfo)
{
    BlockSource& s = sourceOf(cinfo);
    if (s.offset >= s.capacity)
        ERREXIT(cinfo, JERR_INPUT_EOF);
    const std::int64_t left = s.capacity - s.offset;
    const std::int64_t block = left < kJpegStagingSize ? left : kJpegStagingSize;
    s.manager.next_input_byte = s.bytes + s.offset;
    s.manager.bytes_in_buffer = static_cast<std::size_t>(block);
    s.offset += block;
    return TRUE;
}

void skipSource(j_decompress_ptr cinfo, long count)
{
    BlockSource& s = sourceOf(cinfo);
    if (count <= 0)
        return;
    // A skip may cross several blocks. With 100 bytes left in the block, skipping 5000 leaves
    // 4900, then 804 after a full block, and ends inside the next one. Running out of input raises
    // the error in fillSource.
    while (static_cast<unsigned long>(count) > s.manager.bytes_in_buffer) {
        count -= static_cast<long>(s.manager.bytes_in_buffer);
        fillSource(cinfo);
    }
    s.manager.next_input_byte += count;
    s.manager.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void finishSource(j_decompress_ptr) {}

// The library calls this through its progress hook while it works, so a stream with a huge number
// of scans is stopped even inside one long library call.
void limitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaximumScans)
        ERREXIT(cinfo, JERR_NOTIMPL);
}

struct DecodeJob {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    BlockSource source;
    jpeg_progress_mgr progress;
    const JpegRowSink* sink;
};

bool runDecode(DecodeJob& job)
{
    jpeg_decompress_struct& d = job.cinfo;
    installTrap(job.trap, true);
    d.err = &job.trap.manager;
    // After a jump, locals changed since setjmp have no reliable value, so this branch uses only
    // the record and does not read usable.
    if (setjmp(job.trap.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    d.mem->max_memory_to_use = kDecoderMemoryLimit;
    job.source.manager.init_source = startSource;
    job.source.manager.fill_input_buffer = fillSource;
    job.source.manager.skip_input_data = skipSource;
    job.source.manager.resync_to_restart = jpeg_resync_to_restart;
    job.source.manager.term_source = finishSource;
    d.src = &job.source.manager;
    job.progress.progress_monitor = limitScans;
    d.progress = &job.progress;

    // Size and colour space are checked before jpeg_start_decompress, which allocates the working
    // buffers. Sides up to 8192 pass; CMYK streams are refused.
    bool usable =
        jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && d.image_width <= kJpegMaximumDecodeSide &&
        d.image_height <= kJpegMaximumDecodeSide &&
        (d.jpeg_color_space == JCS_GRAYSCALE || d.jpeg_color_space == JCS_YCbCr || d.jpeg_color_space == JCS_RGB);
    if (usable) {
        jpeg_start_decompress(&d);
        const auto width = static_cast<std::int32_t>(d.output_width);
        const auto components = static_cast<std::int32_t>(d.output_components);
        // begin is asked once, before any row is stored, and only for 1 or 3 components. A sink
        // without begin accepts every size.
        usable = (components == 1 || components == 3) &&
                 (job.sink->begin == nullptr ||
                  job.sink->begin(job.sink->context, width, static_cast<std::int32_t>(d.output_height), components));
        if (usable) {
            JSAMPARRAY row = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                                    d.output_width * static_cast<JDIMENSION>(components), 1);
            while (usable && d.output_scanline < d.output_height) {
                // Taken before the read, because jpeg_read_scanlines advances output_scanline.
                const auto y = static_cast<std::int32_t>(d.output_scanline);
                usable = jpeg_read_scanlines(&d, row, 1) == 1;
                if (usable && job.sink->storeRow != nullptr)
                    job.sink->storeRow(job.sink->context, y, row[0], width, components);
            }
            // Finishing is allowed only after all rows were read. It reads on to the end of the
            // stream, so damage there can still give false after every row was stored.
            if (usable)
                jpeg_finish_decompress(&d);
        }
    }
    jpeg_destroy_decompress(&d);
    return usable;
}

void readRgbRow(const void* context, std::int32_t y, std::int32_t width, std::uint8_t* rgb)
{
    const auto& p = *static_cast<const RgbPixels*>(context);
    // Clamping to the last row and column repeats the edges: in a picture 10 pixels wide, columns
    // 10..15 copy column 9. The picture must have at least one row and one column.
    const std::int32_t row = y < p.height ? y : p.height - 1;
    for (std::int32_t x = 0; x < width; ++x) {
        const std::int32_t column = x < p.width ? x : p.width - 1;
        std::memcpy(rgb + 3 * x, p.rgb + 3 * (static_cast<std::int64_t>(row) * p.width + column), 3);
    }
}

}  // namespace

// Keeps a pointer to pixels, not a copy, so pixels must outlive every use of the returned source.
JpegRowSource rgbRowSource(const RgbPixels& pixels)
{
    return {pixels.width, pixels.height, &pixels, readRgbRow};
}

std::int64_t encodeJpegRows(const JpegRowSource& source, int quality, const JpegMetadata& metadata,
                            std::uint8_t* buffer, std::int64_t capacity)
{
    if (source.width < 1 || source.height < 1 || source.readRow == nullptr || buffer == nullptr || capacity <= 0)
        return 0;
    static_assert(JPEG_MAX_DIMENSION >= 65500);
    if (source.width > 65500 || source.height > 65500)
        return 0;
    // The job holds a 4 KiB staging area and the library's records: too large for a worker's stack.
    auto* job = new (std::nothrow) EncodeJob{};
    if (job == nullptr)
        return 0;
    job->destination.out = buffer;
    job->destination.capacity = capacity;
    job->source = &source;
    job->metadata = &metadata;
    job->quality = limitJpegQuality(quality);
    job->width = jpegStreamSide(source.width);
    job->height = jpegStreamSide(source.height);
    const bool ok = runEncode(*job);
    // After a failure the buffer may already hold part of a stream; returning 0 tells the caller
    // to ignore it.
    const std::int64_t produced = ok ? job->destination.produced : 0;
    delete job;
    return produced;
}

bool decodeJpegRows(const std::uint8_t* bytes, std::int64_t capacity, const JpegRowSink& sink)
{
    if (bytes == nullptr || capacity <= 0)
        return false;
    auto* job = new (std::nothrow) DecodeJob{};
    if (job == nullptr)
        return false;
    job->source.bytes = bytes;
    job->source.capacity = capacity;
    // The job only borrows the sink and the bytes, so both need to last until this function
    // returns.
    job->sink = &sink;
    const bool ok = runDecode(*job);
    delete job;
    return ok;
}
