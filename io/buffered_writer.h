// A byte writer that gathers small writes into 400-byte blocks (used for bulk pixel data).
#pragma once
#include <cstdint>

#include "io/file_io.h"

inline constexpr int kBufferedWriterSize = 400;

struct BufferedWriter {
    FileHandle file;
    std::int32_t count = 0;       // pending bytes, always below kBufferedWriterSize between calls
    FileResult result = kFileOk;  // the first failed write, kept so callers may check once at the end
    std::uint8_t buffer[kBufferedWriterSize] = {};
};

void beginBuffered(BufferedWriter& writer, FileHandle file);
FileResult putByte(BufferedWriter& writer, std::int32_t value);     // the low 8 bits
FileResult putInt16LE(BufferedWriter& writer, std::int32_t value);  // least significant byte first
FileResult putInt32LE(BufferedWriter& writer, std::int64_t value);  // least significant byte first
FileResult flushBuffered(BufferedWriter& writer);
