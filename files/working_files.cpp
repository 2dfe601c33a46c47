// Names, formats and the read and write operations of the working files.
#include "files/working_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "io/replace_file.h"
#include "io/working_folder.h"
#include "settings/parameters.h"

FileResult writeCachedSettings(Settings& settings, const TiledImage& thumbnail, const PyramidStepRunner& run)
{
    // Written through a temporary file and a rename: a write that fails leaves the older file whole, and the
    // caller says that this run's settings were not kept.
    return writePresetFile(workingFilePath(kCachedSettingsName).path, settings, thumbnail, run);
}

FileResult readCachedSettings(Settings& settings, TiledImage& thumbnail, bool* pictureTaken,
                              const PyramidStepRunner& run)
{
    // Read into a copy: a file that is not whole (empty, cut short, or values no setting can have) is no
    // last run, and the settings stay as they were.
    Settings read = settings;
    PresetReadReport report;
    bool taken = false;
    const FileResult result = readPresetFile(workingFilePath(kCachedSettingsName).path, PresetReadMode::LoadAll, read,
                                             thumbnail, &taken, run, &report);
    if (pictureTaken != nullptr)
        *pictureTaken = false;
    if (result != kFileOk)
        return result;
    bool whole = report.settingsComplete;
    for (const ParameterInfo& p : kParameters)
        if (read.*p.member < p.lo || read.*p.member > p.hi)
            whole = false;
    if (!whole) {
        if (taken)
            clearThumbnail(thumbnail);
        return kFileReadFailed;
    }
    settings = read;
    if (pictureTaken != nullptr)
        *pictureTaken = taken;
    return kFileOk;
}

FileResult writeDotMap(const std::int32_t (&dotPersistent)[kMemoryDotCount])
{
    // A map that already says the same is left as it is: there is nothing to keep, so nothing can fail.
    std::uint8_t wanted[kDotMapLength];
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
            std::uint8_t held[kDotMapLength + 1];
            ssize_t got = 0;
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
    FileResult result = writeInt32BE(replacement.file, kDotMapFormat);
    for (const std::int32_t flag : dotPersistent)
        if (result == kFileOk)
            result = writeInt32BE(replacement.file, flag != 0 ? 1 : 0);
    return finishReplacement(replacement, result);
}

FileResult readDotMap(std::int32_t (&dotPersistent)[kMemoryDotCount])
{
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
