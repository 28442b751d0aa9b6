// links: nollex_core
// BufferedFile and ReplacementFile on real files: opening, lines, copying and
// shifting ranges, write errors on a full disk, renames across file systems.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/buffered_file.h"
#include "core/front_end.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::ReadWholeFile;
using test::TestEnvironment;

// The tests prepare input through env, drive one or two file objects, then read the result back by
// a separate route, so what the object reports and what reached the disk are checked apart. Many
// of them pick a 16-byte buffer, so that short inputs already force refills and flushes. Error
// reports arrive as alerts in env.ui(), where their wording is compared. The disk-full tests run
// in child processes, because they swap the front end and lower a process limit or mount a file
// system. Such a child hands its verdict back as an exit code.
unsigned ModeOf(const std::string& path) {
    struct stat info {};
    // A file that cannot be examined gives 0, so a comparison with 0600 or 0640 fails instead of
    // ending the test.
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// Byte i depends on i alone, so a shorter pattern is a prefix of a longer one and
// Pattern(70).substr(10) is what offsets 10 to 69 hold. The bytes repeat after 26, so a shift by a
// multiple of 26 would go unnoticed; the shifts tested here avoid that.
std::string Pattern(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>('A' + i % 26);
    return bytes;
}

class BufferedFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test. The data directory has to start empty: one
    // test counts its entries and expects exactly 1.
    TestEnvironment env;
};

TEST_F(BufferedFileTest, OpenModesAndTheirErrors) {
    env.writeFile("old.txt", "old text\r\n");
    struct Case {
        std::string name;
        unsigned mode;
        bool opens;
        std::string message;  // empty: no alert
    };
    // The three missing.txt rows share a name, so a mode that wrongly created the file would make
    // the next row fail. Reading with append also reports itself as writing.
    const Case cases[] = {
        {"missing.txt", ModeRead, false,
         "Could not open the file '" + env.path("missing.txt") + "' for reading."},
        {"missing.txt", ModeWrite, false,
         "Could not open the file '" + env.path("missing.txt") + "' for writing."},
        {"missing.txt", ModeReadWriteAppend, false,
         "Could not open the file '" + env.path("missing.txt") + "' for writing."},
        {"", ModeRead, false,
         "Could not open the file '" + env.dataDir() + "' for reading."},  // a directory
        {"old.txt", ModeRead, true, ""},
        {"new.txt", ModeWriteCreate, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts pile up in the front end, so those of the previous row must go before this one is
        // judged.
        env.ui().alerts.clear();
        BufferedFile file;
        // Open reports failure by a negative result; zero and above mean the file is open.
        EXPECT_EQ(file.Open(env.path(c.name), c.mode) >= 0, c.opens);
        if (c.message.empty()) {
            EXPECT_TRUE(env.ui().alerts.empty());
        } else {
            EXPECT_EQ(env.ui().alertMessages(), std::vector<std::string>{c.message});
        }
    }
    EXPECT_EQ(ModeOf(env.path("new.txt")), 0600u);

    // With ReportErrors::No the failure is still returned, but no alert is shown.
    BufferedFile quiet(4096, ReportErrors::No);
    env.ui().alerts.clear();
    EXPECT_LT(quiet.Open(env.path("missing.txt"), ModeRead), 0);
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(BufferedFileTest, AppendTruncateAndCreateDoWhatTheySay) {
    env.writeFile("f", "0123456789");
    {
        // The file is not closed by hand here. The read after the block finds the two new bytes
        // only because the destructor writes out what is pending.
        BufferedFile file;
        ASSERT_GE(file.Open(env.path("f"), ModeAppendCreate), 0);
        // Append mode places the position at the end on opening, before anything is written.
        EXPECT_EQ(file.Tell(), 10);
        ASSERT_EQ(file.WriteBytes("ab"), 2);
        EXPECT_EQ(file.Size(), 12);  // pending bytes count
    }
    EXPECT_EQ(env.readFile("f"), "0123456789ab");
    {
        BufferedFile file;
        ASSERT_GE(file.Open(env.path("f"), ModeWriteCreateTruncate), 0);
        ASSERT_EQ(file.WriteBytes("new"), 3);
    }
    EXPECT_EQ(env.readFile("f"), "new");
    {
        BufferedFile file;
        ASSERT_GE(file.Open(env.path("f"), ModeReadWrite), 0);
        ASSERT_EQ(file.WriteBytes("N"), 1);  // overwrites in place
    }
    EXPECT_EQ(env.readFile("f"), "New");
}

TEST_F(BufferedFileTest, OpenResolvesDotComponentsProperly) {
    std::filesystem::create_directory(env.path("sub"));
    env.writeFile("sub/a.txt", "A");
    BufferedFile file;
    // dataDir() ends in a slash, so the argument contains "/./sub/../sub/./a.txt". The stored path
    // must be the resolved one, since error messages and renames use it.
    ASSERT_GE(file.Open(env.dataDir() + "./sub/../sub/./a.txt", ModeRead), 0);
    EXPECT_EQ(file.path(), env.path("sub/a.txt"));
    char c = 0;
    EXPECT_EQ(file.ReadBytes(&c, 1), 1);
    EXPECT_EQ(c, 'A');
}

TEST_F(BufferedFileTest, LinesAcrossBufferRefillsAndCapacityCuts) {
    const std::string longLine = Pattern(40);
    env.writeFile("lines", "one\r\ntwo\n\r\n" + longLine + "\r\nbare\rcr\nlast");
    BufferedFile file(16);
    ASSERT_GE(file.Open(env.path("lines"), ModeRead), 0);
    struct Expected {
        std::size_t capacity;
        // Counts the bytes taken from the file, including the line ending that the returned text
        // leaves out: "one" plus CR and LF gives 5, the 40-byte line gives 42. Together the rows
        // consume 65 bytes, the whole file.
        std::int64_t consumed;
        std::string line;
        // Tells a line finished by a line feed from one cut by the capacity or by the end of the
        // file; the text alone cannot show the difference.
        bool ended;
    };
    const Expected expected[] = {
        {256, 5, "one", true},      {256, 4, "two", true},
        {256, 2, "", true},         {256, 42, longLine, true},  // longer than the 16-byte buffer
        {256, 8, "bare\rcr", true},                             // a CR inside a line is data
        {2, 2, "la", false},                                    // cut by the capacity
        {256, 2, "st", false},  // the end of the file without a line feed
        {256, 0, "", false},
    };
    for (const Expected& e : expected) {
        // The old content must be replaced even when nothing is read, so the last row expects ""
        // and not "junk".
        std::string line = "junk";
        EXPECT_EQ(file.ReadLine(line, e.capacity), e.consumed) << e.line;
        EXPECT_EQ(line, e.line);
        EXPECT_EQ(file.lastLineEnded(), e.ended) << e.line;
    }
}

TEST_F(BufferedFileTest, ACapacityCutBetweenCarriageReturnAndLineFeedKeepsEveryByte) {
    env.writeFile("lines", "abc\r\nd\r\n");
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("lines"), ModeRead), 0);
    std::string line;
    // Four bytes of capacity end right after the CR. With the LF still unread, the CR cannot be
    // dropped as part of a line ending, so it is handed out as data.
    EXPECT_EQ(file.ReadLine(line, 4), 4);
    EXPECT_EQ(line, "abc\r");
    // Only the LF is left of that line. It comes back as an empty line that did end, so the three
    // calls consume 4 + 1 + 3 = 8 bytes, the full file.
    EXPECT_EQ(file.ReadLine(line, 4), 1);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(file.lastLineEnded());
    EXPECT_EQ(file.ReadLine(line, 4), 3);
    EXPECT_EQ(line, "d");
}

TEST_F(BufferedFileTest, ReadBytesReportsTheEndOfTheFile) {
    env.writeFile("bytes", Pattern(100));
    BufferedFile file(16);
    ASSERT_GE(file.Open(env.path("bytes"), ModeRead), 0);
    std::string buffer(60, '\0');
    // The result is a flag and not a count: 1 when all requested bytes were delivered, 0 when the
    // file ended first.
    EXPECT_EQ(file.ReadBytes(buffer.data(), 10), 1);
    EXPECT_EQ(buffer.substr(0, 10), Pattern(10));
    EXPECT_EQ(file.ReadBytes(buffer.data(), 60), 1);  // past the buffer: read directly
    EXPECT_EQ(buffer, Pattern(70).substr(10));
    EXPECT_EQ(file.Tell(), 70);
    // Position 70 plus 31 is 101, one more than the file's 100 bytes, so a request that is short
    // by a single byte already reports the end.
    EXPECT_EQ(file.ReadBytes(buffer.data(), 31), 0);
}

TEST_F(BufferedFileTest, ReadingAndWritingTheSameFileKeepPositionsStraight) {
    env.writeFile("rw", "line one\r\nline two\r\n");
    BufferedFile file(16);
    ASSERT_GE(file.Open(env.path("rw"), ModeReadWrite), 0);
    std::string line;
    ASSERT_EQ(file.ReadLine(line, 256), 10);
    EXPECT_EQ(file.Tell(), 10);  // although the buffer read ahead
    // The write must land at offset 10, where the caller stopped reading, and not where the
    // read-ahead left the descriptor. Otherwise "LINE" would overwrite the wrong bytes.
    ASSERT_EQ(file.WriteBytes("LINE"), 4);
    EXPECT_EQ(file.Tell(), 14);
    ASSERT_EQ(file.ReadLine(line, 256), 6);
    EXPECT_EQ(line, " two");
    std::int64_t next = 0;
    // The first argument is any offset within a line, and next receives the start of the following
    // one. Offset 3 lies in the first line and gives 10; offset 12 gives 20, the end of the file.
    // Starting at 20 there is no line left, so the result is 0.
    EXPECT_EQ(file.SkipToNextLine(3, next), 1);
    EXPECT_EQ(next, 10);
    EXPECT_EQ(file.SkipToNextLine(12, next), 1);
    EXPECT_EQ(next, 20);
    EXPECT_EQ(file.SkipToNextLine(20, next), 0);
    EXPECT_EQ(file.Seek(0, SeekOrigin::End), 20);
    // Relative seeks count from the logical position: 20 - 6 = 14, just behind "LINE".
    EXPECT_EQ(file.Seek(-6, SeekOrigin::Current), 14);
    ASSERT_EQ(file.ReadLine(line, 256), 6);
    EXPECT_EQ(line, " two");
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(env.readFile("rw"), "line one\r\nLINE two\r\n");
}

TEST_F(BufferedFileTest, EnsureNewlineLooksAtTheLastByteWrittenNotAtTheBuffer) {
    struct Case {
        const char* name;
        std::string before;
        bool flush;
        std::string expected;
    };
    // Only a final LF counts as an ended line, with or without a CR before it, and an empty file
    // gets a break too. The last row writes 14 + 2 = 16 bytes, exactly one buffer, so its ending
    // may already have left the buffer when the question is asked.
    const Case cases[] = {
        {"nothing written", "", false, "\r\n"},
        {"open line", "abc", false, "abc\r\n"},
        {"ended line", "abc\r\n", false, "abc\r\n"},
        {"LF only", "abc\n", false, "abc\n"},
        {"ended line, flushed", "abc\r\n", true, "abc\r\n"},
        {"open line, flushed", "abc", true, "abc\r\n"},
        {"ended exactly at the buffer's end", Pattern(14) + "\r\n", false, Pattern(14) + "\r\n"},
    };
    for (const Case& c : cases) {
        BufferedFile file(16);
        ASSERT_GE(file.Open(env.path("nl"), ModeWriteCreateTruncate), 0);
        ASSERT_EQ(file.WriteBytes(c.before), static_cast<std::int64_t>(c.before.size()));
        if (c.flush) {
            ASSERT_EQ(file.Flush(), 0);
        }
        // The result is 1 whether a break was added or was already there.
        EXPECT_EQ(file.EnsureNewline(), 1);
        ASSERT_EQ(file.Close(), 0);
        EXPECT_EQ(env.readFile("nl"), c.expected) << c.name;
    }
    // After cutting the output back, the break is always written.
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("nl"), ModeWriteCreateTruncate), 0);
    ASSERT_EQ(file.WriteBytes("keep\r\ncut\r\n"), 11);
    // "keep" with its line ending is 6 bytes, so the cut leaves a finished line. EnsureNewline
    // still adds a break, which is why the expected text has an empty line before "x".
    ASSERT_EQ(file.Truncate(6), 0);
    EXPECT_EQ(file.EnsureNewline(), 1);
    ASSERT_EQ(file.WriteBytes("x"), 1);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(env.readFile("nl"), "keep\r\n\r\nx");
}

TEST_F(BufferedFileTest, CopyRangeAppendsAfterPendingBytes) {
    env.writeFile("source", Pattern(100));
    BufferedFile source(16), destination(16);
    ASSERT_GE(source.Open(env.path("source"), ModeRead), 0);
    ASSERT_GE(destination.Open(env.path("dest"), ModeWriteCreate), 0);
    ASSERT_EQ(destination.WriteBytes("head:"), 5);
    // The arguments are a source offset and a byte count. The 5 pending bytes have to come first,
    // so the position afterwards is 5 + 50 = 55.
    EXPECT_EQ(destination.CopyRange(source, 10, 50), 1);
    EXPECT_EQ(destination.Tell(), 55);
    ASSERT_EQ(destination.WriteBytes(":tail"), 5);
    ASSERT_EQ(destination.Close(), 0);
    EXPECT_EQ(env.readFile("dest"), "head:" + Pattern(60).substr(10) + ":tail");
}

TEST_F(BufferedFileTest, CopyRangePastTheSourceEndIsAReadError) {
    env.writeFile("source", Pattern(20));
    BufferedFile source, destination;
    ASSERT_GE(source.Open(env.path("source"), ModeRead), 0);
    ASSERT_GE(destination.Open(env.path("dest"), ModeWriteCreate), 0);
    // Only 10 of the 50 bytes exist from offset 10 on. A short source is an error, not a shorter
    // copy, and the alert names the source although the call is made on the destination.
    EXPECT_EQ(destination.CopyRange(source, 10, 50), -1);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Could not read from file '" + env.path("source") + "'."});
}

TEST_F(BufferedFileTest, ShiftRangeMovesOverlappingRangesLargerThanTheBuffer) {
    struct Case {
        // Both ends of the range are inclusive, and destination is the offset just before the new
        // place. So {10, 209, 14} moves 200 bytes to offset 15, and destination 9 puts them back
        // at 10.
        std::int64_t first, last, destination;
    };
    const Case cases[] = {
        {10, 209, 14},  // towards the end by 5, overlapping, 200 bytes through a 16-byte buffer
        {10, 209, 9},   // nowhere
        {0, 99, 199},   // towards the end, past the current end of the file
        {50, 249, 19},  // towards the start, overlapping
        {30, 29, 100},  // empty range
    };
    const std::string original = Pattern(250);
    for (const Case& c : cases) {
        env.writeFile("shift", original);
        std::string expected = original;
        // The row {30, 29} gives 29 - 30 + 1 = 0, the empty range, which must succeed and change
        // nothing.
        const std::int64_t count = c.last - c.first + 1;
        if (count > 0) {
            const std::string moved = original.substr(c.first, count);
            // For {0, 99, 199} the moved bytes end at 200 + 100 = 300, so the 250-byte file has to
            // grow by 50.
            const std::size_t end = static_cast<std::size_t>(c.destination + 1 + count);
            if (expected.size() < end)
                expected.resize(end, '\0');
            // The moved text was copied from the untouched original, so overlap cannot spoil the
            // expectation. Bytes outside the destination keep their old values: moving 50..249 to
            // 20 leaves 220..249 as they were, and the file is not shortened.
            expected.replace(c.destination + 1, count, moved);
        }
        BufferedFile file(16);
        ASSERT_GE(file.Open(env.path("shift"), ModeReadWrite), 0);
        EXPECT_EQ(file.ShiftRange(c.first, c.last, c.destination), 1);
        ASSERT_EQ(file.Close(), 0);
        EXPECT_EQ(env.readFile("shift"), expected)
            << c.first << ".." << c.last << " -> " << c.destination + 1;
    }
}

TEST_F(BufferedFileTest, TruncateCutsAndWritingContinuesThere) {
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("t"), ModeReadWriteCreate), 0);
    ASSERT_EQ(file.WriteBytes("0123456789"), 10);
    // The position was 10 and must come back to 4 with the cut; otherwise the next write would
    // leave a gap before "xy".
    EXPECT_EQ(file.Truncate(4), 0);
    EXPECT_EQ(file.Size(), 4);
    ASSERT_EQ(file.WriteBytes("xy"), 2);
    ASSERT_EQ(file.Close(), 0);
    EXPECT_EQ(env.readFile("t"), "0123xy");
}

TEST_F(BufferedFileTest, DeleteAndItsError) {
    env.writeFile("d", "x");
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("d"), ModeRead), 0);
    EXPECT_EQ(file.Delete(), 0);
    EXPECT_FALSE(std::filesystem::exists(env.path("d")));
    // The object keeps its path after deleting, so the second attempt still has a file name to put
    // in the message.
    EXPECT_LT(file.Delete(), 0);
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Could not delete file '" + env.path("d") + "'."});
}

TEST_F(BufferedFileTest, RenameWithinAFileSystem) {
    env.writeFile("a", "content");
    BufferedFile file;
    ASSERT_GE(file.Open(env.path("a"), ModeRead), 0);
    // 0 means a plain rename; the test across file systems expects 1 for a copy. A negative result
    // is a failure.
    EXPECT_EQ(file.Rename(env.path("b")), 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(env.readFile("b"), "content");
    EXPECT_FALSE(std::filesystem::exists(env.path("a")));

    // The object still holds the old path after a successful rename, so this call tries to move
    // "a" again.
    EXPECT_LT(file.Rename(env.path("c")), 0);  // "a" is gone
    EXPECT_EQ(env.ui().alertMessages(),
              std::vector<std::string>{"Could not rename file from '" + env.path("a") + "' to '" +
                                       env.path("c") + "'."});
}

// /dev/shm is a tmpfs; the test data directory normally is not.
std::string OtherFileSystemDirectory(const std::string& than) {
    struct stat here {
    }, there{};
    if (stat(than.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0)
        return {};
    // On the same device a plain rename would succeed and the copying path would not be reached.
    // An empty result tells the caller to skip.
    if (here.st_dev == there.st_dev)
        return {};
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/nollex-rename.XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    // The caller appends file names directly, hence the slash, and has to remove the directory
    // when it is done.
    return std::string(pattern) + "/";
}

TEST_F(BufferedFileTest, RenameAcrossFileSystemsCopiesSyncsAndRemovesTheSource) {
    const std::string other = OtherFileSystemDirectory(env.dataDir());
    if (other.empty())
        GTEST_SKIP() << "no second file system to rename onto";
    const std::string content = Pattern(10000);
    env.writeFile("moved", content);
    // 0640 differs from the 0600 that newly created files get, so the later check shows that the
    // permissions were carried over.
    ASSERT_EQ(chmod(env.path("moved").c_str(), 0640), 0);
    test::WriteWholeFile(other + "existing", "old destination");

    // The 10000 bytes take several rounds through a buffer of 1024.
    BufferedFile file(1024);
    ASSERT_GE(file.Open(env.path("moved"), ModeRead), 0);
    EXPECT_EQ(file.Rename(other + "existing"), 1);
    EXPECT_EQ(file.path(), env.path("moved"));  // still the old path
    EXPECT_EQ(ReadWholeFile(other + "existing"), content);
    EXPECT_EQ(ModeOf(other + "existing"), 0640u);
    EXPECT_FALSE(std::filesystem::exists(env.path("moved")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left
    EXPECT_TRUE(env.ui().alerts.empty());

    // A failed copy leaves the source where it was.
    env.writeFile("stays", content);
    ASSERT_GE(file.Open(env.path("stays"), ModeRead), 0);
    // The target directory does not exist, so no copy can be made. The source may only be removed
    // after a complete copy.
    EXPECT_LT(file.Rename(other + "no/such/directory/x"), 0);
    EXPECT_EQ(env.readFile("stays"), content);
    test::RemoveTree(other);
}

TEST_F(BufferedFileTest, ReplacementFileLeavesTheTargetAloneUntilCommitted) {
    env.writeFile("target", "old");
    ASSERT_EQ(chmod(env.path("target").c_str(), 0644), 0);
    {
        // This object goes out of scope without Commit, which must discard the new content and its
        // temporary file. The directory then holds the target alone.
        ReplacementFile replacement(env.path("target"));
        ASSERT_TRUE(replacement.ok());
        ASSERT_EQ(replacement.file().WriteBytes(Pattern(20000)), 20000);  // some of it on disk
        EXPECT_EQ(env.readFile("target"), "old");
    }
    EXPECT_EQ(env.readFile("target"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.dataDir()),
                            std::filesystem::directory_iterator()),
              1);
    {
        ReplacementFile replacement(env.path("target"));
        ASSERT_TRUE(replacement.ok());
        ASSERT_EQ(replacement.file().WriteBytes("new"), 3);
        EXPECT_EQ(replacement.Commit(), 0);
        EXPECT_EQ(replacement.Commit(), -1);  // only once
    }
    EXPECT_EQ(env.readFile("target"), "new");
    EXPECT_EQ(ModeOf(env.path("target")), 0644u);  // the target's permissions are kept
    EXPECT_TRUE(env.ui().alerts.empty());
}

TEST_F(BufferedFileTest, ReplacementFileReplacesWhatALinkPointsTo) {
    std::filesystem::create_directory(env.path("real"));
    env.writeFile("real/NOLLEX.INI", "old");
    std::filesystem::create_symlink(env.path("real/NOLLEX.INI"), env.path("link.ini"));
    // Replacing the link itself would leave link.ini as a regular file and the real file with its
    // old text; the two checks after Commit rule out both.
    ReplacementFile replacement(env.path("link.ini"));
    ASSERT_TRUE(replacement.ok());
    ASSERT_EQ(replacement.file().WriteBytes("new"), 3);
    ASSERT_EQ(replacement.Commit(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(env.path("link.ini")));
    EXPECT_EQ(env.readFile("real/NOLLEX.INI"), "new");
}

TEST_F(BufferedFileTest, NewFilesNewlyCreatedArePrivate) {
    ReplacementFile replacement(env.path("fresh"));
    ASSERT_TRUE(replacement.ok());
    // Committing without writing a byte still creates the file.
    ASSERT_EQ(replacement.Commit(), 0);
    EXPECT_EQ(ModeOf(env.path("fresh")), 0600u);
}

// Writes `total` bytes in chunks to one file on a disk that fills up, while
// a second file on it fails inside the alert (as a log file would), and
// exits 0 when exactly one alert was shown and the failures were answered.
[[noreturn]] void WriteUntilFull(const std::string& path, std::size_t total) {
    test::ScriptedFrontEnd ui;
    // The front end is shared by the whole process, so this function must run in a child.
    setFrontEnd(&ui);
    BufferedFile second(16);
    // Codes 10 and 11 tell a failed setup apart from 1, a failed expectation.
    if (second.Open(path + ".log", ModeWriteCreate) < 0)
        _exit(10);
    // The 100000 bytes fail in both settings: a file size limit applies to each file by itself,
    // and the 64k tmpfs is too small. This failure happens while the first alert is still being
    // shown and must not raise another.
    ui.onAlert = [&](const AlertRequest&) {
        // Errors cascade while the first alert waits for the user.
        (void)second.WriteBytes(Pattern(100000));
    };
    BufferedFile file(4096);
    if (file.Open(path, ModeWriteCreate) < 0)
        _exit(11);
    int failures = 0;
    // The loop goes on after the first failure so that later writes meet the failed state too.
    // Small chunks are buffered first, so the error shows up in a call that has to write the
    // buffer out.
    for (std::size_t written = 0; written < total; written += 1000) {
        if (file.WriteBytes(Pattern(1000)) < 0)
            ++failures;
    }
    const int closed = file.Close();
    const std::vector<std::string> messages = ui.alertMessages();
    const std::string expected = "Could not write to file '" + path + "'.";
    // The death test matches this line in the child's error output. The space after the count
    // keeps "alerts=1 " from matching 10 or more.
    std::fprintf(stderr, "alerts=%zu failures=%d close=%d first=%s\n", messages.size(), failures,
                 closed, messages.empty() ? "" : messages[0].c_str());
    // Close must report the loss as well. The single byte would fit in the 16-byte buffer, so a
    // result of -1 shows that a failed file refuses even bytes it could hold.
    const bool ok = messages.size() == 1 && messages[0] == expected && failures > 0 &&
                    closed == -1 && second.WriteBytes("x") == -1;
    setFrontEnd(nullptr);
    // _exit runs no destructors, so the child does not tear down the test environment it inherited
    // from its parent.
    _exit(ok ? 0 : 1);
}

// The same under a file size limit: the write fails with EFBIG.
[[noreturn]] void WriteUntilFileSizeLimit(const std::string& path, rlim_t size, std::size_t total) {
    signal(SIGXFSZ, SIG_IGN);  // instead of being killed by it
    rlimit limit{size, size};
    // This lowers the hard limit too, which an ordinary process cannot raise again; it ends with
    // the child.
    setrlimit(RLIMIT_FSIZE, &limit);
    WriteUntilFull(path, total);
}

// What the full file holds: a prefix of the chunks written, nothing else.
void ExpectPrefixOfChunks(const std::string& content) {
    // Whole chunks are added until they cover the content, then cut to its length: 10000 bytes
    // need ten. Empty content passes.
    std::string chunks;
    while (chunks.size() < content.size())
        chunks += Pattern(1000);
    EXPECT_EQ(content, chunks.substr(0, content.size()));
}

TEST_F(BufferedFileTest, AFullDiskIsReportedOnceAndEveryLaterWriteFails) {
    const std::string path = env.path("full");
    EXPECT_EXIT(WriteUntilFileSizeLimit(path, 10000, 50000), ::testing::ExitedWithCode(0),
                "alerts=1 ");
    const std::string content = ReadWholeFile(path);
    // The size equals the limit exactly, so the bytes that still fitted were kept.
    EXPECT_EQ(content.size(), 10000u);
    ExpectPrefixOfChunks(content);
}

TEST_F(BufferedFileTest, AFullTmpfsIsReportedOnce) {
    const std::string mountPoint = env.path("small");
    std::filesystem::create_directory(mountPoint);
    const std::string path = mountPoint + "/full";
    // A plain fork is used here because the parent must be able to turn one exit code into a skip,
    // which a death test cannot do.
    pid_t child = fork();
    if (child == 0) {
        // A private mount namespace: the small file system vanishes with the child.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            // WriteUntilFull does not use 77, so the parent can tell a refused mount from a failed
            // check.
            _exit(77);
        }
        // This call does not return, which keeps the child out of the parent's code below.
        WriteUntilFull(path, 200000);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nollex
