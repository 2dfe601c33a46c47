// The 400-byte block writer.
#include "io/buffered_writer.h"

// Gathers bytes in the writer's buffer and passes them to writeBytes whenever 400 are pending. A
// run starts with beginBuffered and ends with flushBuffered, because a partly filled block stays
// in memory until then.
void beginBuffered(BufferedWriter& writer, FileHandle file)
{
    writer.file = file;
    writer.count = 0;
    writer.result = kFileOk;
}

FileResult flushBuffered(BufferedWriter& writer)
{
    if (writer.count == 0)
        return kFileOk;
    const FileResult r = writeBytes(writer.file, writer.buffer, writer.count);
    // The count returns to zero even after a failed write, so that block is not retried and
    // putByte stays within the buffer.
    writer.count = 0;
    if (r != kFileOk && writer.result == kFileOk)
        writer.result = r;
    return r;
}

FileResult putByte(BufferedWriter& writer, std::int32_t value)
{
    writer.buffer[writer.count++] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value));
    if (writer.count >= kBufferedWriterSize)
        return flushBuffered(writer);
    return kFileOk;
}

FileResult putInt16LE(BufferedWriter& writer, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    const FileResult low = putByte(writer, static_cast<std::int32_t>(v & 0xFF));
    const FileResult high = putByte(writer, static_cast<std::int32_t>((v >> 8) & 0xFF));
    return low != kFileOk ? low : high;
}

FileResult putInt32LE(BufferedWriter& writer, std::int64_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    FileResult first = kFileOk;
    // 0x01020304 goes out as 04, 03, 02, 01; a failure does not stop the remaining bytes.
    for (int shift = 0; shift < 32; shift += 8) {
        const FileResult r = putByte(writer, static_cast<std::int32_t>((v >> shift) & 0xFF));
        if (first == kFileOk)
            first = r;
    }
    return first;
}
