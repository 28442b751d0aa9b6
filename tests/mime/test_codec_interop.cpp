// links: nollex_mime nollex_core
// BinHex and uuencode against programs nobody here wrote: Debian's macutils
// (binhex, hexbin) and sharutils (uuencode, uudecode). Files those tools
// encode decode to the same bytes through our scanners, and what our encoders
// write decodes with those tools to the original bytes, name, type and
// creator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "mime/codec_test_support.h"
#include "support/test_env.h"

namespace nollex::test {
namespace {

// Runs a program (found on PATH) in `directory` with its standard output and
// error going to `outputFile` there. Returns its exit status, or -1.
int RunTool(const std::vector<std::string>& arguments, const std::string& directory,
            const std::string& outputFile) {
    // No shell is involved, so an argument with a blank in it, such as "tool file.bin", reaches
    // the program as one argument without quoting. `arguments` must hold at least the program
    // name.
    const pid_t child = fork();
    if (child < 0)
        return -1;
    // The child must leave through _exit on each path. Returning would let a second copy of the
    // test program carry on, and a plain exit would flush output buffers copied from the parent.
    if (child == 0) {
        // Changing directory comes before opening the output, so a relative `outputFile` lands in
        // `directory`.
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // With /dev/null as standard input, a tool that reads from it sees end of file instead of
        // waiting forever.
        const int input = ::open("/dev/null", O_RDONLY);
        if (output < 0 || input < 0)
            _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(output, 2);
        // The pointers refer to the strings in `arguments`, which stay alive until execvp replaces
        // the process. The null entry ends the list, as execvp requires.
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, for instance because the tool is not installed. As in a
        // shell, 127 tells that apart from the 126 of a failed setup.
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    // A tool killed by a signal has no exit status and gives -1, so it cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines as they arrive in mail: CR LF.
std::string WithCrLf(std::string_view text) {
    // Expects bare LF line ends, as the tools write them; a CR LF already present would become CR
    // CR LF.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Each test works in a temporary directory of its own. path() joins by plain concatenation, so
// m_dir has to end with a slash.
class CodecInterop : public ::testing::Test {
protected:
    void SetUp() override { m_dir = MakeTempDirectory("nollex-interop"); }
    void TearDown() override { RemoveTree(m_dir); }

    std::string path(const std::string& name) const { return m_dir + name; }
    // For tools whose standard output is a message or listing. The output file is truncated on
    // each run, so toolOutput() shows the latest run alone.
    int run(const std::vector<std::string>& arguments) {
        return RunTool(arguments, m_dir, path("tool-output.txt"));
    }
    std::string toolOutput() const { return ReadWholeFile(path("tool-output.txt")); }

    std::string m_dir;
};

struct Sample {
    const char* what;
    std::string data;
};

// Sizes and bytes sit at the edges of the formats. 0x90 is the BinHex repeat marker and must be
// escaped as data, and runs of 3000, 500 and 700 exceed what a one-byte count can hold. 44 and 46
// lie either side of the 45 bytes of a full uuencode line, and the 3 MB sample leaves one byte
// over after the last group of three.
std::vector<Sample> Samples() {
    return {
        {"empty", ""},
        {"one byte", "\x90"},
        {"0x90 repeated", std::string(3000, '\x90')},
        {"runs of other bytes",
         std::string(500, 'A') + std::string(3, '\0') + std::string(700, 'B')},
        {"44 random bytes", RandomBytes(44, 1)},
        {"46 random bytes", RandomBytes(46, 2)},
        {"1000 random bytes", RandomBytes(1000, 3)},
        {"3 MB random", RandomBytes(3 * 1024 * 1024 + 7, 4)},
    };
}

TEST_F(CodecInterop, UuencodedByTheToolDecodesHere) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.what);
        WriteWholeFile(path("input.bin"), sample.data);
        // uuencode writes the encoded text to standard output, so RunTool is called directly to
        // catch it in input.uu.
        ASSERT_EQ(RunTool({"uuencode", "input.bin", "tool-name.dat"}, m_dir, path("input.uu")), 0);
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, "Text first\r\n" + WithCrLf(ReadWholeFile(path("input.uu")))));
        ASSERT_EQ(sink.kept.size(), 1u);
        // Compared inside EXPECT_TRUE so that a mismatch in the 3 MB sample does not print both
        // strings.
        EXPECT_TRUE(sink.kept[0].bytes == sample.data);
        EXPECT_EQ(sink.kept[0].request.name, "tool-name.da");  // the first 12 characters
        EXPECT_TRUE(sink.errors.empty());
        EXPECT_EQ(sink.stored, "Text first\r\nAttachment Converted: tool-name.da\r\n");
    }
}

TEST_F(CodecInterop, UuencodedHereDecodesWithTheTool) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.what);
        // Removes the file of the previous sample, so a run that writes nothing cannot pass on old
        // contents. A missing file is no error here.
        std::filesystem::remove(path("our-name.bin"));
        WriteWholeFile(path("ours.uu"), "Some text\r\n" + EncodeUu("our-name.bin", sample.data));
        ASSERT_EQ(run({"uudecode", "ours.uu"}), 0) << toolOutput();
        // The tool writes the file under the name of the begin line.
        EXPECT_TRUE(ReadWholeFile(path("our-name.bin")) == sample.data);
    }
}

TEST_F(CodecInterop, BinHexedByTheToolDecodesHere) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.what);
        WriteWholeFile(path("tool file.bin"), sample.data);
        ASSERT_EQ(RunTool({"binhex", "-d", "-t", "WXYZ", "-c", "ABCD", "tool file.bin"}, m_dir,
                          path("input.hqx")),
                  0);
        MemorySink sink;
        ASSERT_TRUE(ScanPart(sink, "Text first\r\n" + WithCrLf(ReadWholeFile(path("input.hqx")))));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_TRUE(sink.kept[0].bytes == sample.data);
        EXPECT_EQ(sink.kept[0].request.name, "tool file.bin");
        // Exactly four bytes are taken because the field is a character array, not a terminated
        // string.
        EXPECT_EQ(std::string(sink.kept[0].request.macType.data(), 4), "WXYZ");
        EXPECT_EQ(std::string(sink.kept[0].request.creator.data(), 4), "ABCD");
        EXPECT_TRUE(sink.errors.empty());
        EXPECT_EQ(sink.stored, "Text first\r\nAttachment Converted: tool file.bin\r\n");
    }
}

TEST_F(CodecInterop, AToolFileWithOnlyAResourceForkSavesThatFork) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.what);
        WriteWholeFile(path("res"), sample.data);
        ASSERT_EQ(
            RunTool({"binhex", "-r", "-t", "rsrc", "-c", "RSED", "res"}, m_dir, path("res.hqx")),
            0);
        MemorySink sink;
        // The fork travels as the resource fork, yet its bytes must come out as the saved file.
        ASSERT_TRUE(ScanPart(sink, WithCrLf(ReadWholeFile(path("res.hqx")))));
        ASSERT_EQ(sink.kept.size(), 1u);
        EXPECT_TRUE(sink.kept[0].bytes == sample.data);
        EXPECT_TRUE(sink.errors.empty());
    }
}

TEST_F(CodecInterop, ToolTextFilesArriveWithCrLf) {
    // binhex -u sends a Unix text file as Macintosh text (LF becomes CR).
    WriteWholeFile(path("notes.txt"), "first line\nsecond line\n\nlast\n");
    ASSERT_EQ(RunTool({"binhex", "-u", "-t", "TEXT", "-c", "ttxt", "notes.txt"}, m_dir,
                      path("notes.hqx")),
              0);
    MemorySink sink;
    ASSERT_TRUE(ScanPart(sink, WithCrLf(ReadWholeFile(path("notes.hqx")))));
    ASSERT_EQ(sink.kept.size(), 1u);
    // Each LF became a CR in the tool and must come back as CR LF, so the empty line gives two
    // pairs in a row.
    EXPECT_EQ(sink.kept[0].bytes, "first line\r\nsecond line\r\n\r\nlast\r\n");
}

TEST_F(CodecInterop, BinHexedHereDecodesWithTheTool) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.what);
        // The run below leaves the data fork in ours.bin.data; the copy from the previous sample
        // has to go first.
        std::filesystem::remove(path("ours.bin.data"));
        WriteWholeFile(path("ours.hqx"),
                       "Some text\r\n\r\n" + EncodeBinHex("ours.bin", sample.data, "WXYZ", "ABCD"));
        ASSERT_EQ(run({"hexbin", "-3", "-l", "ours.hqx"}), 0) << toolOutput();
        const std::string listing = toolOutput();
        EXPECT_NE(listing.find("name=\"ours.bin\", type=WXYZ, author=ABCD,"), std::string::npos)
            << listing;
        EXPECT_NE(listing.find("data=" + std::to_string(sample.data.size()) + ", rsrc=0"),
                  std::string::npos)
            << listing;
        // No padding byte after the last CRC for the tool to complain about.
        EXPECT_EQ(listing.find("excess"), std::string::npos) << listing;
        EXPECT_TRUE(ReadWholeFile(path("ours.bin.data")) == sample.data);
    }
}

TEST_F(CodecInterop, TextBinHexedHereIsMacintoshTextForTheTool) {
    // hexbin -u turns the Macintosh CRs back into LFs.
    WriteWholeFile(path("text.hqx"), EncodeBinHex("letter", "Dear you,\r\nhello.\r\n", "TEXT",
                                                  "ttxt", BinHexText::Yes));
    ASSERT_EQ(run({"hexbin", "-U", "-l", "text.hqx"}), 0) << toolOutput();
    // The input has 19 bytes: 9 and 6 characters of text plus two CR LF pairs. Sent as Macintosh
    // text each pair shrinks to one CR, which gives 9 + 1 + 6 + 1 = 17.
    EXPECT_NE(toolOutput().find("type=TEXT, author=ttxt, data=17"), std::string::npos)
        << toolOutput();
    EXPECT_EQ(ReadWholeFile(path("letter")), "Dear you,\nhello.\n");
}

}  // namespace
}  // namespace nollex::test
