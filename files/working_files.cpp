// Names, formats and the read and write operations of the working files.
#include "files/working_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "io/replace_file.h"
#include "io/working_folder.h"

// Keeps the program's state between uses in files whose paths come from workingFilePath. Settings
// with their thumbnail, cached or per undo slot, go through writePresetFile and readPresetFile, so
// they share the preset format. The dot map is a small file of its own: a format number, then one
// big-endian 32-bit flag per memory dot. Path builders answer an out-of-range index with an empty
// FileRef.
FileResult writeCachedSettings(Settings& settings, const TiledImage& thumbnail, const PyramidStepRunner& run)
{
    // Written through a temporary file and a rename: a write that fails leaves the older file whole, and the
    // caller says that this run's settings were not kept.
    return writePresetFile(workingFilePath(kCachedSettingsName).path, settings, thumbnail, run);
}

FileResult readCachedSettings(Settings& settings, TiledImage& thumbnail, bool* pictureTaken,
                              const PyramidStepRunner& run, PresetReadReport* report)
{
    return readPresetFile(workingFilePath(kCachedSettingsName).path, PresetReadMode::LoadAll, settings, thumbnail,
                          pictureTaken, run, report);
}

FileResult writeDotMap(const std::int32_t (&dotPersistent)[kMemoryDotCount])
{
    // A map that already says the same is left as it is: there is nothing to keep, so nothing can fail.
    std::uint8_t wanted[kDotMapLength];
    // Big-endian, to match what writeInt32BE puts in the file: 1 becomes the bytes 0, 0, 0, 1.
    const auto put = [&wanted](int at, std::int32_t v) {
        for (int b = 0; b < 4; ++b)
            wanted[at + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (24 - 8 * b));
    };
    put(0, kDotMapFormat);
    for (int i = 0; i < kMemoryDotCount; ++i)
        put(4 + 4 * i, dotPersistent[i] != 0 ? 1 : 0);
    const FileRef path = workingFilePath(kDotMapName);
    if (path.path[0] != '\0') {
        const int fd = ::open(path.path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // One byte longer than the map, so a file with extra bytes at its end gives a
            // different count and is rewritten.
            std::uint8_t held[kDotMapLength + 1];
            ssize_t got = 0;
            // read may deliver fewer bytes than asked, so it repeats until the buffer is full, the
            // file ends or an error occurs.
            for (ssize_t n; got < static_cast<ssize_t>(sizeof held) &&
                            (n = ::read(fd, held + got, sizeof held - static_cast<std::size_t>(got))) > 0;)
                got += n;
            ::close(fd);
            if (got == kDotMapLength && std::memcmp(held, wanted, sizeof wanted) == 0)
                return kFileOk;
        }
    }
    ReplacementFile replacement;
    if (const FileResult opened = beginReplacement(path.path, replacement); opened != kFileOk)
        return opened;
    // The first failure stays in result and skips the remaining writes; finishReplacement is
    // called either way and receives it.
    FileResult result = writeInt32BE(replacement.file, kDotMapFormat);
    for (const std::int32_t flag : dotPersistent)
        if (result == kFileOk)
            result = writeInt32BE(replacement.file, flag != 0 ? 1 : 0);
    return finishReplacement(replacement, result);
}

FileResult readDotMap(std::int32_t (&dotPersistent)[kMemoryDotCount])
{
    // Cleared before opening, so a map that cannot be opened leaves all dots marked as not
    // persistent.
    for (std::int32_t& flag : dotPersistent)
        flag = 0;
    FileHandle file;
    if (const FileResult opened = openFile(workingFilePath(kDotMapName), false, file); opened != kFileOk)
        return opened;
    std::int32_t format = 0;
    if (readInt32BE(file, format) == kFileOk)
        for (std::int32_t& flag : dotPersistent)
            if (readInt32BE(file, flag) != kFileOk)
                break;
    return closeFile(file);
}

FileRef dotFilePath(int index)
{
    // kScratchDotIndex itself is accepted, unlike kUndoSlotCount in undoFilePath, which is one
    // past the last slot.
    if (index < 0 || index > kScratchDotIndex)
        return {};
    char name[64];
    std::snprintf(name, sizeof name, "%s A memory dot %d%s", "Prismatoria", index, kPresetExtension);
    return workingFilePath(name);
}

FileRef undoFilePath(int slot)
{
    if (slot < 0 || slot >= kUndoSlotCount)
        return {};
    char name[32];
    std::snprintf(name, sizeof name, "Prismatoria undo %d", slot);
    return workingFilePath(name);
}

FileResult writeUndoFile(int slot, Settings& settings, const TiledImage& thumbnail, const PyramidStepRunner& run)
{
    return writePresetFile(undoFilePath(slot).path, settings, thumbnail, run);
}

FileResult readUndoFile(int slot, Settings& settings, TiledImage& thumbnail, bool* pictureTaken,
                        const PyramidStepRunner& run)
{
    return readPresetFile(undoFilePath(slot).path, PresetReadMode::LoadAll, settings, thumbnail, pictureTaken, run);
}
