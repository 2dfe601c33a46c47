// The file primitives on real files: byte layout, reads past the end, opening rules, no truncation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "io/buffered_writer.h"
#include "io/file_io.h"
#include "io/replace_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/vectors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs one writer on a new file and returns the file's bytes as hex. It uses EXPECT because ASSERT
// returns without a value and so cannot be used in a function that returns a string.
std::string writtenHex(const ScratchFolder& scratch, void (*write)(FileHandle))
{
    const std::string path = scratch.file("out");
    // Opening for writing does not shorten an existing file, so bytes from the previous case would
    // remain behind a shorter result.
    std::filesystem::remove(path);
    FileHandle file;
    EXPECT_EQ(openFile(path.c_str(), true, file), kFileOk);
    write(file);
    EXPECT_EQ(closeFile(file), kFileOk);
    return testsupport::bytesToHex(fileBytes(path));
}

}  // namespace

TEST(FilePrimitives, WritersLayOutBytesMostSignificantFirst)
{
    ScratchFolder scratch;
    struct Case {
        const char* what;
        void (*write)(FileHandle);
        const char* hex;
    };
    // Narrow writers keep the low bits: 0x1AB is written as ab. The count of writeZeros is taken
    // as signed 16 bits: 65538 - 65536 = 2 zeros, while 40000 - 65536 = -25536 writes none. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    const Case cases[] = {
        {"int32 -1", [](FileHandle f) { EXPECT_EQ(writeInt32BE(f, -1), kFileOk); }, "ffffffff"},
        {"int32 0x12345678", [](FileHandle f) { writeInt32BE(f, 0x12345678); }, "12345678"},
        {"int32 unsigned 0x80000001", [](FileHandle f) { writeInt32BE(f, 0x80000001u); }, "80000001"},
        {"int16 0x1234", [](FileHandle f) { writeInt16BE(f, 0x1234); }, "1234"},
        {"int16 -2", [](FileHandle f) { writeInt16BE(f, -2); }, "fffe"},
        {"byte 0x1ab", [](FileHandle f) { writeByte(f, 0x1AB); }, "ab"},
        {"zeros 3", [](FileHandle f) { writeZeros(f, 3); }, "000000"},
        {"zeros 0 and -5",
         [](FileHandle f) {
             writeZeros(f, 0);
             writeZeros(f, -5);
         },
         ""},
        {"zeros 65538 as a 16-bit count", [](FileHandle f) { writeZeros(f, 65538); }, "0000"},
        {"zeros 40000 is negative as 16 bits", [](FileHandle f) { writeZeros(f, 40000); }, ""},
        {"text", [](FileHandle f) { EXPECT_EQ(writeText(f, "ab"), kFileOk); }, "6162"},
        {"missing text", [](FileHandle f) { EXPECT_EQ(writeText(f, nullptr), kFileCannotOpen); }, ""},
        {"block",
         [](FileHandle f) {
             // The zero in the middle shows that the length decides how much is written, not a
             // terminator.
             const std::uint8_t b[] = {1, 2, 0, 255};
             writeBytes(f, b, 4);
         },
         "010200ff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writtenHex(scratch, c.write), c.hex) << c.what;
}

TEST(FilePrimitives, ReadersStopAtTheEndAndKeepValues)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("in");
    // Twelve bytes, used up in order: four for the integer, one single byte, two skipped, three as
    // a block, and two left over that are too few for another integer.
    writeFileBytes(path, {0x00, 0x00, 0x00, 0xc8, 0xfe, 1, 2, 3, 4, 5, 0xaa, 0xbb});
    FileHandle file;
    ASSERT_EQ(openFile(path.c_str(), false, file), kFileOk);
    std::int32_t value = 7;
    std::uint8_t byte = 0;
    EXPECT_EQ(readInt32BE(file, value), kFileOk);
    EXPECT_EQ(value, 200);
    EXPECT_EQ(readByte(file, byte), kFileOk);
    EXPECT_EQ(byte, 0xfe);
    EXPECT_EQ(skipBytes(file, 2), kFileOk);
    std::uint8_t block[3] = {};
    EXPECT_EQ(readBytes(file, block, 3), kFileOk);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[2], 5);
    // Set to a known value again, so that the check after the failed read can tell whether the
    // output was touched.
    value = 7;
    EXPECT_EQ(readInt32BE(file, value), kFileReadFailed);  // two bytes left
    EXPECT_EQ(value, 7);
    // The failed integer read has used up the last two bytes, so even one byte can no longer be
    // read.
    EXPECT_EQ(readByte(file, byte), kFileReadFailed);
    EXPECT_EQ(byte, 0xfe);
    // Skipping past the end is reported as a failure, although a plain seek would allow it.
    EXPECT_EQ(skipBytes(file, 1), kFileReadFailed);
    EXPECT_EQ(closeFile(file), kFileOk);
}

TEST(FilePrimitives, OpeningRules)
{
    ScratchFolder scratch;
    FileHandle file;
    EXPECT_EQ(openFile(scratch.file("missing").c_str(), false, file), kFileCannotOpen);
    // A failed open leaves the handle at -1, not at a stale descriptor.
    EXPECT_EQ(file.fd, -1);
    // Writing never creates folders.
    EXPECT_EQ(openFile(scratch.file("no-folder/file").c_str(), true, file), kFileCannotOpen);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("no-folder")));
    EXPECT_EQ(openFile(scratch.path.c_str(), false, file), kFileCannotOpen);  // a folder
    // The cast picks the overload for path strings, since openFile also accepts a FileRef.
    EXPECT_EQ(openFile(static_cast<const char*>(nullptr), false, file), kFileCannotOpen);
    EXPECT_EQ(openFile(FileRef{}, true, file), kFileCannotOpen);
    ASSERT_EQ(::mkfifo(scratch.file("pipe").c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer. The call must refuse it and return,
    // or the test would hang here.
    EXPECT_EQ(openFile(scratch.file("pipe").c_str(), false, file), kFileCannotOpen);

    // Two readers may hold the same file at once, and a writer beside them.
    writeFileBytes(scratch.file("shared"), {1, 2});
    FileHandle a, b, w;
    ASSERT_EQ(openFile(scratch.file("shared").c_str(), false, a), kFileOk);
    ASSERT_EQ(openFile(scratch.file("shared").c_str(), false, b), kFileOk);
    ASSERT_EQ(openFile(scratch.file("shared").c_str(), true, w), kFileOk);
    closeFile(a);
    closeFile(b);
    closeFile(w);

    FileRef ref;
    // The capacity includes the terminating zero, so a path of exactly that many characters does
    // not fit and one character fewer does.
    EXPECT_FALSE(makeFileRef(std::string(kFileRefCapacity, 'a').c_str(), ref));
    // A path that is too long leaves the reference empty rather than cut off, so it cannot point
    // to some other file.
    EXPECT_EQ(ref.path[0], '\0');
    EXPECT_TRUE(makeFileRef(std::string(kFileRefCapacity - 1, 'a').c_str(), ref));
}

TEST(FilePrimitives, FolderEntriesRenamesAndTheReadOnlyMark)
{
    ScratchFolder scratch;
    writeFileBytes(scratch.file("b"), {1});
    writeFileBytes(scratch.file("A"), {2});
    // The target does not exist. The link must still be listed and count as present, so the check
    // may not follow links.
    ASSERT_EQ(::symlink("nowhere", scratch.file("link").c_str()), 0);
    EXPECT_EQ(listFolderSorted(scratch.path), (std::vector<std::string>{"A", "b", "link"}));
    EXPECT_TRUE(listFolderSorted(scratch.file("missing")).empty());
    EXPECT_TRUE(pathExists(scratch.file("link"))) << "a link that leads nowhere is still there";
    EXPECT_FALSE(pathExists(scratch.file("missing")));

    EXPECT_EQ(renameFile(scratch.file("b"), scratch.file("c")), kFileOk);
    EXPECT_EQ(fileBytes(scratch.file("c")), (std::vector<std::uint8_t>{1}));
    // The first rename moved b away, so there is no source now. A missing source and a missing
    // target folder give the same result.
    EXPECT_EQ(renameFile(scratch.file("b"), scratch.file("d")), kFileWriteFailed);
    EXPECT_EQ(renameFile(scratch.file("c"), scratch.file("no-folder/c")), kFileWriteFailed);

    EXPECT_FALSE(isReadOnly(scratch.file("c")));
    ::chmod(scratch.file("c").c_str(), 0444);
    EXPECT_TRUE(isReadOnly(scratch.file("c")));
    // A file that is not there counts as read-only, so false also tells the caller that the file
    // exists.
    EXPECT_TRUE(isReadOnly(scratch.file("missing")));
}

TEST(FilePrimitives, RewritingKeepsTheOldTailUntilTruncateHere)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("working");
    writeFileBytes(path, {1, 2, 3, 4, 5, 6, 7, 8});
    FileHandle file;
    ASSERT_EQ(openFile(path.c_str(), true, file), kFileOk);
    writeInt16BE(file, 0xA0B0);
    closeFile(file);
    // Only the first two bytes change; the other six are the old content.
    EXPECT_EQ(fileBytes(path), (Bytes{0xA0, 0xB0, 3, 4, 5, 6, 7, 8}));

    ASSERT_EQ(openFile(path.c_str(), true, file), kFileOk);
    writeByte(file, 9);
    // Cuts the file at the current position, here after one byte, so a rewrite has to call it
    // after its last write.
    EXPECT_EQ(truncateHere(file), kFileOk);
    closeFile(file);
    EXPECT_EQ(fileBytes(path), (Bytes{9}));
}

TEST(BufferedWriter, WritesWholeBlocksThenTheRestAtFlush)
{
    ScratchFolder scratch;
    const std::string path = scratch.file("pixels");
    FileHandle file;
    ASSERT_EQ(openFile(path.c_str(), true, file), kFileOk);
    BufferedWriter writer;
    beginBuffered(writer, file);
    // The file's size shows every write the writer issued.
    std::vector<std::uintmax_t> sizeAfter;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(putByte(writer, i), kFileOk);
        // Sampled just before and just after a block fills up: 399 bytes put leave the file empty,
        // the 400th brings it to 400, and after 1000 bytes two blocks are out and 200 bytes wait.
        if (i == 398 || i == 399 || i == 799 || i == 999)
            sizeAfter.push_back(std::filesystem::file_size(path));
        // The call that fills the buffer also writes it out, so a full buffer is never left for
        // the next call.
        EXPECT_LT(writer.count, kBufferedWriterSize);
    }
    EXPECT_EQ(sizeAfter, (std::vector<std::uintmax_t>{0, 400, 800, 800}));
    EXPECT_EQ(writer.count, 200);
    EXPECT_EQ(flushBuffered(writer), kFileOk);
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    EXPECT_EQ(flushBuffered(writer), kFileOk);  // nothing pending: nothing written
    // The buffered writer puts the least significant byte first, the reverse of writeInt16BE and
    // writeInt32BE.
    putInt16LE(writer, 0x1234);
    putInt32LE(writer, 0x89ABCDEF);
    putInt32LE(writer, -2);
    flushBuffered(writer);
    closeFile(file);
    const Bytes bytes = fileBytes(path);
    // The 1000 single bytes, then 2 + 4 + 4 from the three integers.
    ASSERT_EQ(bytes.size(), 1010u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i));
    EXPECT_EQ(Bytes(bytes.begin() + 1000, bytes.end()),
              (Bytes{0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(BufferedWriter, KeepsTheFirstFailure)
{
    FileHandle full;
    // On Linux, writing to /dev/full fails as if the disk had no space left.
    full.fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full.fd, 0);
    BufferedWriter writer;
    beginBuffered(writer, full);
    FileResult last = kFileOk;
    // The first 399 bytes are just collected. The 400th causes the write, so that is the call that
    // fails.
    for (int i = 0; i < 400; ++i)
        last = putByte(writer, 0);
    EXPECT_EQ(last, kFileWriteFailed);
    EXPECT_EQ(writer.result, kFileWriteFailed);
    // The buffer is emptied even though the write failed, so later bytes cannot run past its end.
    EXPECT_EQ(writer.count, 0);
    ::close(full.fd);
}

TEST(Folders, CreateSubfolderMakesTheFolder)
{
    ScratchFolder scratch;
    std::string out;
    // The parent has to end in a slash, because the name is appended directly; the result ends in
    // one as well.
    const std::string parent = scratch.path.string() + "/";
    EXPECT_EQ(createSubfolder(parent.c_str(), "web_images", out), kFileOk);
    EXPECT_EQ(out, parent + "web_images/");
    EXPECT_TRUE(std::filesystem::is_directory(out));
    EXPECT_EQ(createSubfolder(parent.c_str(), "web_images", out), kFileOk);  // already there
    EXPECT_EQ(createSubfolder("/nonexistent-prismatoria/", "x", out), kFileOk);
}

// A signal that ends the process while the module replaces a file leaves no temporary file, wherever it
// comes: a child replaces a small file over and over and is ended at random moments by a signal whose
// handler removes the replacements in progress, as the host's handlers do.
extern "C" void removeReplacementsAndEnd(int signal)
{
    // The removal has to come first, since the raise below ends the process.
    removePendingReplacements();
    // With the default action back in place, raising the signal again ends the process by that
    // signal, which is what the parent checks with WIFSIGNALED.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

TEST(Replacement, ASignalWhileReplacingLeavesNoTemporaryFile)
{
    ScratchFolder scratch;
    const std::string target = scratch.file("settings.bin");
    // A fixed start value gives the same series of delays in each run.
    unsigned seed = 7;
    for (int round = 0; round < 150; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Installed in the child alone. A signal that arrives earlier meets the default
            // action, which ends the child before it has begun any replacement.
            std::signal(SIGTERM, removeReplacementsAndEnd);
            // The loop has no way out, so the child never returns into the test framework; the
            // signal ends it.
            for (;;) {
                ReplacementFile replacement;
                if (beginReplacement(target.c_str(), replacement) == kFileOk)
                    finishReplacement(replacement, kFileOk);
            }
        }
        seed = seed * 1103515245u + 12345u;
        // Waits 200 to 3199 microseconds. The upper bits are used because the low bits of such a
        // generator repeat after a short cycle.
        usleep(200 + (seed >> 16) % 3000);
        kill(child, SIGTERM);
        int status = 0;
        // The folder is looked at after the child is gone; before that, a temporary file could be
        // part of a replacement still under way.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        // A leftover is recognised by a leading dot in its name. The target, settings.bin, has
        // none and may stay.
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
            ASSERT_NE(entry.path().filename().string()[0], '.')
                << "round " << round << ": a temporary file stayed: " << entry.path().filename();
    }
}
