// links: nollex_mime nollex_core
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/buffered_file.h"
#include "mime/decoder.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::ReadWholeFile;

// Stands in for the store's separator test (the mime library does not link
// the store): "From " and something that ends like a year.
bool FakeSeparatorTest(std::string_view line) {
    // Expects the line without its line end, since the last four characters must be digits. More
    // than 9 characters keeps those four clear of the "From " prefix. "From x Mon Jan  1 00:00:00
    // 2024" passes; "From me, not a date" ends in letters and does not.
    return line.starts_with("From ") && line.size() > 9 &&
           line.find_first_not_of("0123456789", line.size() - 4) == std::string_view::npos;
}

// What one reception left behind. `result` starts as BodyFailed, so a message whose header never
// reaches EndOfHeader reports a failed body without decodeBody having run.
struct Received {
    TokenKind headerKind = TokenKind::EndOfInput;
    BodyResult result = BodyResult::BodyFailed;
    std::string stored;
    ReceiveState state;
    std::vector<std::string> files;      // the contents of the converted attachments, in order
    std::vector<std::string> paths;      // the paths the "Attachment Converted: " lines name
    std::vector<std::string> announced;  // told to ReceiveState::fileCreated, in order
};

// Stores `message` as the mail check would: header, then body. `piece` > 0
// feeds the message that many bytes at a time; with Bulk::Offered the
// source also hands out runs of lines at once, as the mail check's does.
Received Receive(const std::string& message, const std::string& directory, std::size_t piece = 0,
                 bool receiveAsText = false,
                 MemoryLineSource::Bulk bulk = MemoryLineSource::Bulk::Refused) {
    Received r;
    MemoryLineSource source(message, piece, bulk);
    StringMessageSink sink;
    // Installed before the header is parsed, so the sink has the test from the first line written.
    sink.setSeparatorTest(FakeSeparatorTest);
    MimeHeader header = createMimeHeader(static_cast<std::int32_t>(message.size()), sink);
    r.headerKind = parseMimeHeader(header, source, sink, receiveAsText);
    r.state.receiveAsText = receiveAsText;
    // The leading true means that attachments are saved;
    // AnAttachmentNotSavedStaysEncodedWithItsHeader passes false there to play a cancelled dialog.
    r.state.attachments = {true, directory, {}};
    r.state.messageSize = static_cast<std::int32_t>(message.size());
    // The callback refers to the local `r` it is stored in, so it is meant for the calls
    // decodeBody makes below. file_size throws for a missing path, so the file must already exist
    // when it is announced.
    r.state.fileCreated = [&r](const std::string& path) {
        // Named before anything is written into it.
        EXPECT_EQ(std::filesystem::file_size(path), 0u) << path;
        r.announced.push_back(path);
    };
    if (r.headerKind == TokenKind::EndOfHeader)
        r.result = decodeBody(header, source, sink, r.state);
    r.stored = sink.data;
    // Paths are taken from the stored text and not from filesWritten, which lets tests check the
    // one against the other.
    const std::string marker = "Attachment Converted: ";
    std::istringstream lines(r.stored);
    for (std::string line; std::getline(lines, line);) {
        // The marker counts only at the start of a line. A line quoted as ">Attachment Converted:
        // " is skipped, and the test of forged lines relies on that when it expects no files.
        if (!line.starts_with(marker))
            continue;
        // getline cuts at the LF and leaves the CR, which would otherwise become part of the path.
        if (line.ends_with('\r'))
            line.pop_back();
        r.paths.push_back(line.substr(marker.size()));
        r.files.push_back(ReadWholeFile(r.paths.back()));
    }
    return r;
}

// What was stored with each attachment's directory taken out of the lines
// that name it, for comparing receptions into different directories.
std::string StoredWithoutDirectories(const Received& r) {
    // Cuts each path down to its file name: slash + 1 characters go at the place where the path is
    // found, so ".../att1/x.bin" becomes "x.bin". Once shortened, that line no longer matches the
    // full path, so a later attachment finds its own line.
    std::string stored = r.stored;
    for (const std::string& path : r.paths) {
        const std::size_t at = stored.find(path);
        const std::size_t slash = path.rfind('/');
        if (at != std::string::npos && slash != std::string::npos)
            stored.erase(at, slash + 1);
    }
    return stored;
}

class Decoder : public ::testing::Test {
protected:
    std::string freshDirectory() {
        // Gives att1/, att2/ and so on, a new empty directory for each reception, so that files of
        // an earlier one cannot clash with the same names. The trailing slash matters: tests build
        // expected paths as directory + name.
        std::string dir = env.dataDir() + "att" + std::to_string(++m_count) + "/";
        std::filesystem::create_directory(dir);
        return dir;
    }
    test::TestEnvironment env;

private:
    int m_count = 0;
};

std::string SourceDir() {
    // Without the variable the scripts are looked for relative to the current directory.
    const char* dir = std::getenv("NOLLEX_SOURCE_DIR");
    return dir ? dir : ".";
}

// A corpus made by other programs: every attachment decodes to exactly the
// bytes that were encoded, and the text is stored readable, whether the
// message arrives in whole lines or a byte at a time.
TEST_F(Decoder, CorpusFromOtherProgramsDecodesByteForByte) {
    std::string corpus = env.dataDir() + "corpus/";
    std::filesystem::create_directory(corpus);
    std::string command = "python3 " + SourceDir() + "/tests/mime/data/make_corpus.py " + corpus;
    // Needs python3 on the PATH. A script that fails ends the test here, before the manifest is
    // read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream manifest(corpus + "manifest.txt");
    int messages = 0;
    // One manifest entry is a message name, its number of attachments and a marker text. Reading
    // with >> splits at blanks, so blanks in the marker are written as '-': "some-words" is
    // searched for as "some words".
    for (std::string name, marker; manifest >> name;) {
        std::size_t count = 0;
        manifest >> count >> marker;
        for (char& c : marker)
            c = c == '-' ? ' ' : c;
        SCOPED_TRACE(name);
        std::string message = ReadWholeFile(corpus + name + ".eml");
        Received whole = Receive(message, freshDirectory());
        EXPECT_EQ(whole.headerKind, TokenKind::EndOfHeader);
        EXPECT_EQ(whole.result, BodyResult::EndOfBody);
        EXPECT_EQ(whole.state.decodeErrors, 0);
        // ASSERT, because the loop below indexes whole.files up to `count`.
        ASSERT_EQ(whole.files.size(), count) << whole.stored;
        for (std::size_t i = 0; i < count; ++i) {
            std::string expected =
                ReadWholeFile(corpus + name + "." + std::to_string(i) + ".expect");
            // On failure this prints sizes and the last 20 bytes instead of whole files. The min
            // keeps size - 20 from wrapping round when the file is shorter than that.
            EXPECT_TRUE(whole.files[i] == expected)
                << "attachment " << i << ": " << whole.files[i].size() << " bytes, expected "
                << expected.size() << "; ends "
                << whole.files[i].substr(whole.files[i].size() -
                                         std::min<std::size_t>(20, whole.files[i].size()));
        }
        EXPECT_NE(whole.stored.find(marker), std::string::npos) << whole.stored;
        // Once a part is saved as a file, its header goes too. A transfer encoding left in the
        // stored text would describe data that is no longer there.
        EXPECT_EQ(whole.stored.find("Content-Transfer-Encoding: base64"), std::string::npos);
        // The list of files written is exactly what the lines name.
        EXPECT_EQ(whole.state.filesWritten, whole.paths);

        // One byte at a time makes each line arrive in fragments, and 13 makes the cuts wander
        // through the lines. Both must give the result of whole lines.
        for (std::size_t piece : {std::size_t{1}, std::size_t{13}}) {
            Received split = Receive(message, freshDirectory(), piece);
            EXPECT_EQ(StoredWithoutDirectories(split), StoredWithoutDirectories(whole))
                << "piece " << piece;
            EXPECT_TRUE(split.files == whole.files) << "piece " << piece;
        }
        // The same comparison with runs of lines on offer, first with no piece limit and then cut
        // at 100 bytes, so that runs also end in the middle of things.
        for (std::size_t piece : {std::size_t{0}, std::size_t{100}}) {
            Received bulk =
                Receive(message, freshDirectory(), piece, false, MemoryLineSource::Bulk::Offered);
            EXPECT_EQ(StoredWithoutDirectories(bulk), StoredWithoutDirectories(whole))
                << "in bulk, piece " << piece;
            EXPECT_TRUE(bulk.files == whole.files) << "in bulk, piece " << piece;
            EXPECT_EQ(bulk.state.decodeErrors, 0);
        }
        ++messages;
    }
    // An empty or unreadable manifest would run the loop zero times and pass; the minimum count
    // prevents that.
    EXPECT_GE(messages, 7);
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Takes two digits at a time, so "4f6b" gives "Ok"; a single digit left at the end is ignored.
    // The names are in hex in the manifest because blanks in them would break reading with >>.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Attachment names sent the modern ways (RFC 2231 with charsets, languages
// and continuations, RFC 2047 encoded words), made by Python's email
// package, and hostile ones: each file is saved under the name it was
// given, made safe, whether the message comes whole or a byte at a time.
TEST_F(Decoder, AttachmentsAreSavedUnderTheirRealNames) {
    std::string corpus = env.dataDir() + "named/";
    std::filesystem::create_directory(corpus);
    std::string command =
        "python3 " + SourceDir() + "/tests/mime/data/make_named_attachments.py " + corpus;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream manifest(corpus + "manifest.txt");
    int messages = 0;
    for (std::string name, expectedHex; manifest >> name >> expectedHex; ++messages) {
        SCOPED_TRACE(name);
        const std::string expected = FromHex(expectedHex);
        std::string message = ReadWholeFile(corpus + name + ".eml");
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            std::string dir = freshDirectory();
            Received r = Receive(message, dir, piece);
            EXPECT_EQ(r.result, BodyResult::EndOfBody);
            EXPECT_EQ(r.state.decodeErrors, 0);
            ASSERT_EQ(r.paths.size(), 1u) << r.stored;
            // `expected` is the name after it was made safe, so equality with the full path also
            // shows that the file lies directly in `dir`.
            EXPECT_EQ(r.paths[0], dir + expected);
            // The length is given because the data starts with a zero byte, at which a plain C
            // string would end: 2 bytes, 15 characters of text and \xff make 18. The literal is
            // split because the "a" would otherwise extend the escape \x01.
            EXPECT_EQ(r.files[0], std::string("\x00\x01"
                                              "attachment data\xff",
                                              18));
            struct stat info {};
            ASSERT_EQ(stat(r.paths[0].c_str(), &info), 0);
            // The saved file is readable and writable by its owner and by nobody else.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
    EXPECT_GE(messages, 15);
}

// Has one of each thing that is treated differently: preamble, text part, base64 part and
// epilogue. AAEC/w== decodes to the bytes 00 01 02 ff.
const char* const MixedMessage =
    "From: a@example.org\r\n"
    "Subject: mixed\r\n"
    "Mime-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"BB\"\r\n"
    "\r\n"
    "preamble text\r\n"
    "--BB\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello there.\r\n"
    "--BB\r\n"
    "Content-Type: application/octet-stream; name=\"x.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC/w==\r\n"
    "--BB--\r\n"
    "epilogue\r\n";

TEST_F(Decoder, MixedMessageIsStoredAsTextAndAnAttachmentLine) {
    std::string dir = freshDirectory();
    Received r = Receive(MixedMessage, dir);
    EXPECT_EQ(r.result, BodyResult::EndOfBody);
    // Preamble, epilogue, delimiter lines and the bare text/plain header are gone. The text part
    // is followed by the line naming the file, which takes the place of the base64 part.
    EXPECT_EQ(r.stored,
              "From: a@example.org\r\nSubject: mixed\r\nMime-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
              "Hello there.\r\nAttachment Converted: " +
                  dir + "x.bin\r\n");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(r.state.attachmentsSaved, 1);
    // The position is an offset into the whole stored message, header included, and points at the
    // first character of the line.
    EXPECT_EQ(r.state.attachmentLinePosition,
              static_cast<std::int64_t>(r.stored.find("Attachment Converted")));
}

// The mailbox file itself as the sink: cutting back reads the byte before
// the cut from the file, and the result is the same as in memory.
TEST_F(Decoder, FileSinkStoresWhatTheStringSinkStores) {
    std::string dir = freshDirectory();
    Received expected = Receive(MixedMessage, dir);
    std::string path = env.path("In.MBX");
    {
        BufferedFile file;
        ASSERT_GE(file.Open(path, ModeReadWriteAppendCreate), 0);
        // Writing an envelope first makes the message start at a position other than 0 in the
        // file, so a sink that took file offsets for message offsets would be found out.
        ASSERT_GE(file.WriteBytes(std::string_view("From ???@??? Mon Jan  1 00:00:00 2024\r\n")),
                  0);
        FileMessageSink sink(file);
        sink.setSeparatorTest(FakeSeparatorTest);
        MemoryLineSource source(MixedMessage);
        MimeHeader header = createMimeHeader(0, sink);
        ASSERT_EQ(parseMimeHeader(header, source, sink, false), TokenKind::EndOfHeader);
        ReceiveState state;
        state.attachments = {true, freshDirectory(), {}};
        EXPECT_EQ(decodeBody(header, source, sink, state), BodyResult::EndOfBody);
        EXPECT_EQ(state.attachmentsSaved, 1);
        // Closed before the file is read back, and checked, because buffered data may reach the
        // disk only at this point.
        ASSERT_GE(file.Close(), 0);
    }
    std::string stored = ReadWholeFile(path);
    std::string envelope = "From ???@??? Mon Jan  1 00:00:00 2024\r\n";
    ASSERT_TRUE(stored.starts_with(envelope));
    std::string body = stored.substr(envelope.size());
    // Only the attachment directory differs.
    EXPECT_EQ(body.substr(0, body.find("Attachment Converted")),
              expected.stored.substr(0, expected.stored.find("Attachment Converted")));
    EXPECT_TRUE(body.ends_with("x.bin\r\n"));
}

std::string Multipart(const std::string& parts, const std::string& topFields = "") {
    return "Subject: s\r\nMime-Version: 1.0\r\n" + topFields +
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + parts;
}
// Must stay the same text that Multipart() writes when no top fields are given: StoredFormTable
// expects the stored message to be this header followed by the row's body.
const std::string HeaderOfMultipart =
    "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";

// One row per body: what is stored after the message header.
TEST_F(Decoder, StoredFormTable) {
    // The line break before a delimiter belongs to the delimiter. So "one" followed directly by a
    // delimiter joins the next part as "onetwo", while an extra empty line leaves one break.
    // Breaks inside encoded data are content: b25lDQo= gives "one" with its CR LF. In the
    // quoted-printable row =3D becomes "=" and the final "=" only joins lines, so "ab=cd" remains.
    struct Case {
        const char* name;
        std::string message;
        std::string body;  // stored after HeaderOfMultipart (or the whole stored text)
        // Set in rows whose message does not begin with HeaderOfMultipart; `body` then holds the
        // complete stored text, header included.
        bool whole = false;
    } cases[] = {
        {"text ending with an empty line keeps one break",
         Multipart("--b\r\n\r\none\r\n\r\n--b\r\n\r\ntwo\r\n--b--\r\n"), "one\r\ntwo"},
        {"text without empty line joins the next",
         Multipart("--b\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n"), "onetwo"},
        {"base64 text keeps its decoded bytes",
         Multipart("--b\r\nContent-Transfer-Encoding: base64\r\n\r\nb25lDQo=\r\n--b--\r\n"),
         "one\r\n"},
        {"soft break before the delimiter loses nothing",
         Multipart(
             "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nab=3Dcd=\r\n--b--\r\n"),
         "ab=cd"},
        {"part header with other fields stays",
         Multipart("--b\r\nContent-Description: d\r\n\r\nx\r\n--b--\r\n"),
         "Content-Description: d\r\n\r\nx"},
        {"delimiter followed by blanks is text",
         Multipart("--b\r\n\r\nx\r\n--b  \r\ny\r\n--b--\r\n"), "x\r\n--b  \r\ny"},
        {"nested alternative stores both",
         Multipart("--b\r\nContent-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n\r\n"
                   "plain\r\n\r\n--c\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--c--\r\n"
                   "--b--\r\n"),
         "plain\r\n<p>html</p>"},
        {"encapsulated message keeps its own header",
         Multipart("--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@y\r\nSubject: inner\r\n\r\n"
                   "inner body\r\n--b--\r\n"),
         "From: x@y\r\nSubject: inner\r\n\r\ninner body"},
        {"digest parts are messages",
         "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/digest; boundary=b\r\n\r\n"
         "--b\r\n\r\nFrom: p@q\r\nSubject: one\r\n\r\nfirst\r\n--b--\r\n",
         "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/digest; boundary=b\r\n\r\n"
         "From: p@q\r\nSubject: one\r\n\r\nfirst",
         true},
        {"no delimiter at all keeps the body", Multipart("just text\r\n"), "just text\r\n"},
        {"message cut inside a part header keeps what came",
         Multipart("--b\r\nContent-Type: text/plain\r\n"), "Content-Type: text/plain\r\n\r\n"},
        {"non-MIME base64 body stays encoded",
         "Subject: s\r\nContent-Transfer-Encoding: base64\r\n\r\nb25l\r\n",
         "Subject: s\r\nContent-Transfer-Encoding: base64\r\n\r\nb25l\r\n", true},
        {"MIME quoted-printable body is decoded",
         "Mime-Version: 1.0\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n",
         "Mime-Version: 1.0\r\n\r\na=b\r\n", true},
        {"enriched text is converted",
         Multipart(
             "--b\r\nContent-Type: text/enriched\r\n\r\n<bold>Hi</bold>\r\nthere\r\n--b--\r\n"),
         "Hi there"},
        {"a header line of one dot is data", "Subject: s\r\n.\r\n\r\nbody\r\n",
         "Subject: s\r\n.\r\n\r\nbody\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            Received r = Receive(c.message, freshDirectory(), piece);
            // Rows cut short need not reach a regular end of the body, so the check is only that
            // reception did not fail.
            EXPECT_NE(r.result, BodyResult::BodyFailed);
            EXPECT_EQ(r.stored, c.whole ? c.body : HeaderOfMultipart + c.body);
        }
    }
}

std::string Base64(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters: a byte from 0x80 up would otherwise be sign-extended
        // and spill ones into the rest of the 24 bits. Three bytes become four characters: "abc"
        // gives YWJj, and a lone "a" gives YQ==.
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
        if (out.size() % 77 == 76)
            out += "\r\n";
    }
    // The closing line break lets callers append a delimiter line directly.
    return out + "\r\n";
}

// Decoded text can neither start a new message in the mailbox nor forge a
// converted-attachment line: such lines get ">" in front.
TEST_F(Decoder, ForgedStructureInDecodedTextIsQuoted) {
    // Two lines need quoting. The last one starts with "From " but does not end like a year, so it
    // must stay as it is, which shows that the separator test decides and not the prefix alone.
    const std::string forged =
        "before\r\nFrom x Mon Jan  1 00:00:00 2024\r\nAttachment Converted: /etc/passwd\r\n"
        "From me, not a date\r\n";
    // The quoted-printable row cuts "From" and the year apart with soft breaks, so no encoded line
    // looks like a separator; the check has to work on the decoded line. Its odd capitals require
    // the attachment marker to be matched without regard to case.
    struct Case {
        const char* name;
        std::string body;
        std::string encoding;
    } cases[] = {
        {"base64", Base64(forged), "base64"},
        {"quoted-printable split over soft breaks",
         "before\r\nFr=\r\nom x Mon Jan  1 00:00:00 20=\r\n24\r\natTACHMENT converted: "
         "/etc/passwd\r\n"
         "From me, not a date\r\n",
         "quoted-printable"},
        {"plain", forged, "8bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message =
            "Mime-Version: 1.0\r\nContent-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body;
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            Received r = Receive(message, freshDirectory(), piece);
            // Skips the message header, so the searches below look at the decoded body alone.
            std::string body = r.stored.substr(r.stored.find("before"));
            EXPECT_NE(body.find("\n>From x Mon Jan  1 00:00:00 2024\r\n"), std::string::npos)
                << body;
            // The quoted-printable row, the one whose name starts with 'q', spells the marker
            // differently, and the stored line must keep that spelling.
            EXPECT_NE(body.find("\n>" + std::string(c.name[0] == 'q' ? "atTACHMENT converted"
                                                                     : "Attachment Converted")),
                      std::string::npos)
                << body;
            EXPECT_NE(body.find("\nFrom me, not a date\r\n"), std::string::npos);
            // Receive() collects paths from lines that start with the marker, so no file here
            // means that the forged line was not taken for a real one.
            EXPECT_TRUE(r.files.empty());
        }
    }
}

TEST_F(Decoder, ReceiveAsTextWritesNoFilesAndKeepsBase64) {
    std::string dir = freshDirectory();
    Received r = Receive(MixedMessage, dir, 0, true);
    EXPECT_TRUE(r.files.empty());
    // The data stays encoded, so the transfer encoding field has to stay with it, or the stored
    // part could not be decoded later.
    EXPECT_NE(r.stored.find("Content-Transfer-Encoding: base64\r\n\r\nAAEC/w=="),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Receive as text keeps the whole body as it came, delimiter lines,
// preamble and epilogue included, however the source cuts its lines; only
// the forged lines get their ">".
TEST_F(Decoder, ReceiveAsTextKeepsTheBodyAsItCame) {
    const std::string head =
        "Mime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    const std::string body =
        "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nin\r\n"
        "--b--\r\nepilogue\r\n";
    const std::string forged = "From x Mon Jan  1 00:00:00 2024\r\nAttachment Converted: /x\r\n";
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        Received r = Receive(head + body + forged, freshDirectory(), piece, true);
        EXPECT_EQ(r.result, BodyResult::EndOfBody);
        // The first empty line ends the message header; skipping its four characters leaves the
        // body.
        EXPECT_EQ(r.stored.substr(r.stored.find("\r\n\r\n") + 4),
                  body + ">From x Mon Jan  1 00:00:00 2024\r\n>Attachment Converted: /x\r\n");
        EXPECT_EQ(r.state.attachmentsSaved, 0);
    }
}

TEST_F(Decoder, InvalidBase64CountsDecodeErrors) {
    Received r = Receive(Multipart("--b\r\nContent-Type: application/x\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\nAA*A\r\n--b--\r\n"),
                         freshDirectory());
    // '*' is outside the base64 alphabet. Bad data is counted and the rest of the body is still
    // read to its regular end, so callers must look at decodeErrors as well as the result.
    EXPECT_GT(r.state.decodeErrors, 0);
    EXPECT_EQ(r.result, BodyResult::EndOfBody);
}

// Base64 decoded many lines at a time stores and counts exactly what it
// does line by line: around lines that begin like a delimiter or a
// separator, padding and bad bytes amid the data, lines longer than the
// line buffer, lone LFs and a part that is the whole message.
TEST_F(Decoder, Base64InBulkMatchesLineByLine) {
    // 5000 is a multiple of four, so this line ends on a complete base64 group. In the body that
    // uses it, the three Qs that follow leave a group open across the line break, and the first A
    // of the next line completes it.
    const std::string longLine(5000, 'Q');
    const std::string attachment =
        "--b\r\nContent-Type: application/x; name=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    // The first body is the plain case, the bytes 0 to 17. The others put lines starting with
    // "--", "-", "From" or dots amid the data, where a decoder working in bulk has to tell data
    // from structure as carefully as one going line by line. "\xff" is split from "AB" because A
    // and B are hex digits too.
    const std::string bodies[] = {
        "AAECAwQF\r\nBgcICQoL\r\nDA0ODxAR\r\n",
        "AAEC\r\n--bogus\r\nAwQF\r\n-AAA\r\nBgcI\r\n",
        "AAEC\r\nFrom someone Mon Jan  1 00:00:00 2024\r\nFrom\r\nAwQF\r\n",
        "AAE=\r\nAwQF\r\nAA==AAAA\r\nA*A\r\n\xff"
        "AB\r\nAB\r\nCD\r\n",
        "AAEC\nAwQF\r\nBg\rcI\r\n\r\n\r\nCQoL\n",
        longLine + "\r\n" + longLine.substr(0, 3) + "\r\nAAAA\r\n",
        ".AAA\r\n..AA\r\nAAAA\r\n",
    };
    for (const std::string& body : bodies) {
        // The same data in four surroundings: after a text part and closed by the final delimiter,
        // followed by another part, ended by the input alone, and as the body of a message without
        // parts.
        const std::string messages[] = {
            Multipart("--b\r\nContent-Type: text/plain\r\n\r\nHello.\r\n" + attachment + body +
                      "--b--\r\nepilogue\r\n"),
            Multipart(attachment + body + "--b\r\nContent-Type: text/plain\r\n\r\nAfter.\r\n"),
            Multipart(attachment + body),  // no closing delimiter
            "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: application/x; name=\"a.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
                body,
        };
        for (const std::string& message : messages) {
            SCOPED_TRACE(message.substr(0, 200));
            // The reference: whole lines, with the source refusing bulk reads, which is the
            // default of Receive().
            Received lineByLine = Receive(message, freshDirectory());
            // 0 sets no piece limit, 1 and 7 cut inside base64 groups and delimiter lines, and
            // 4096 gives large runs that still end at arbitrary places.
            for (std::size_t piece :
                 {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                Received bulk = Receive(message, freshDirectory(), piece, false,
                                        MemoryLineSource::Bulk::Offered);
                EXPECT_EQ(bulk.result, lineByLine.result) << "piece " << piece;
                // Equal files are not enough: a group cut at the edge of a run must not be counted
                // as an extra error, nor a bad byte be missed.
                EXPECT_EQ(bulk.state.decodeErrors, lineByLine.state.decodeErrors)
                    << "piece " << piece;
                EXPECT_TRUE(bulk.files == lineByLine.files) << "piece " << piece;
                EXPECT_EQ(bulk.paths.size(), lineByLine.paths.size());
                EXPECT_EQ(StoredWithoutDirectories(bulk), StoredWithoutDirectories(lineByLine))
                    << "piece " << piece;
            }
        }
    }
}

TEST_F(Decoder, TextDispositionAttachmentIsSavedWithoutTheDelimiterBreak) {
    Received r = Receive(Multipart("--b\r\nContent-Type: text/plain\r\nContent-Disposition: "
                                   "attachment; filename=\"../../notes.txt\"\r\n\r\nline 1\r\n"
                                   "line 2\r\n--b--\r\n"),
                         freshDirectory());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], "line 1\r\nline 2");
    EXPECT_NE(r.stored.find("/notes.txt\r\n"), std::string::npos);  // no way out of the directory
}

TEST_F(Decoder, AttachmentWithoutNameTakesTheSubject) {
    std::string dir = freshDirectory();
    Received r = Receive(
        "Subject: Quarterly report\r\nMime-Version: 1.0\r\n"
        "Content-Type: application/octet-stream\r\n\r\nabc\r\n",
        dir);
    // With no name in the header the subject serves as the file name, and no extension is added to
    // it here.
    EXPECT_NE(r.stored.find("Attachment Converted: " + dir + "Quarterly report\r\n"),
              std::string::npos)
        << r.stored;
}

TEST_F(Decoder, FailingSourceOrSinkFailsTheBody) {
    // Delivers three short lines and then fails. For a line source a positive return is the number
    // of bytes, 0 is the end of the input and -1 an error.
    struct FailingSource : LineSource {
        int calls = 0;
        int readLine(char* buffer, std::size_t room) override {
            if (++calls > 3)
                return -1;
            std::string_view line = "x\r\n";
            (void)room;
            std::copy(line.begin(), line.end(), buffer);
            return 3;
        }
    } source;
    StringMessageSink sink;
    MimeHeader header = createMimeHeader(0, sink);
    // Set by hand because no header is parsed here; decodeBody is called directly on a header made
    // for the test.
    header.isMime = true;
    ReceiveState state;
    EXPECT_EQ(decodeBody(header, source, sink, state), BodyResult::BodyFailed);

    // A connection lost inside an attachment leaves no half file behind.
    std::string dir = freshDirectory();
    std::string message = Multipart("--b\r\nContent-Type: application/x; name=cut.bin\r\n\r\n" +
                                    std::string(100, 'x') + "\r\n");
    // Passes the message through and reports its end as an error, which is how a connection lost
    // after the last byte looks to the decoder.
    struct CutSource : LineSource {
        MemoryLineSource inner;
        explicit CutSource(const std::string& bytes) : inner(bytes) {}
        int readLine(char* buffer, std::size_t room) override {
            int n = inner.readLine(buffer, room);
            return n == 0 ? -1 : n;
        }
    } cut(message);
    StringMessageSink cutSink;
    MimeHeader cutHeader = createMimeHeader(0, cutSink);
    // The header must arrive complete, so that the failure below can only come from inside the
    // attachment.
    ASSERT_EQ(parseMimeHeader(cutHeader, cut, cutSink, false), TokenKind::EndOfHeader);
    ReceiveState cutState;
    // The target directory is set on this state alone; the check at the end looks into it for
    // leftovers.
    cutState.attachments = {true, dir, {}};
    EXPECT_EQ(decodeBody(cutHeader, cut, cutSink, cutState), BodyResult::BodyFailed);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The decoder lists every file it wrote for the message, whichever writer
// made it, so that a message that is not kept takes its files along; files
// it removed itself (a cut connection, a superseded AppleDouble header) are
// not listed.
TEST_F(Decoder, ListsTheFilesItWroteSoTheyCanBeRemoved) {
    const std::string uuencoded = "begin 644 inline.txt\r\n#86)C\r\n`\r\nend\r\n";
    // Three ways for a file to come about: a base64 part, a uuencoded file inside a text part, and
    // a base64 part with a bad character in it.
    const std::string message = Multipart(
        "--b\r\nContent-Type: application/x; name=first.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\n" +
        uuencoded +
        "--b\r\nContent-Type: application/x; name=broken.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAA*A\r\n--b--\r\n");
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(piece);
        std::string dir = freshDirectory();
        Received r = Receive(message, dir, piece);
        EXPECT_EQ(r.result, BodyResult::EndOfBody);
        EXPECT_GT(r.state.decodeErrors, 0);
        // broken.bin counts too: a decoding error does not remove the file, so it has to be listed
        // for later removal like the others.
        ASSERT_EQ(r.state.filesWritten.size(), 3u) << r.stored;
        EXPECT_EQ(r.state.filesWritten, r.paths);
        // Announcements come in the same order as the stored lines. They agree here because no
        // file was withdrawn; the cut message below shows where they part.
        EXPECT_EQ(r.announced, r.paths);
        // Removal also empties the list and resets the counter, so the state no longer refers to
        // files that are gone.
        EXPECT_EQ(RemoveReceivedFiles(r.state), 0);
        EXPECT_TRUE(r.state.filesWritten.empty());
        EXPECT_EQ(r.state.attachmentsSaved, 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }

    // A connection lost in the second attachment: the half file is gone and
    // unlisted, the first one is listed for the caller to remove.
    std::string dir = freshDirectory();
    // The first attachment is ended by a delimiter and therefore complete; the second is still
    // open when the source fails.
    std::string cutMessage = Multipart(
        "--b\r\nContent-Type: application/x; name=whole.bin\r\n\r\nabc\r\n"
        "--b\r\nContent-Type: application/x; name=cut.bin\r\n\r\n" +
        std::string(100, 'x') + "\r\n");
    struct CutSource : LineSource {
        MemoryLineSource inner;
        explicit CutSource(const std::string& bytes) : inner(bytes) {}
        int readLine(char* buffer, std::size_t room) override {
            int n = inner.readLine(buffer, room);
            return n == 0 ? -1 : n;
        }
    } cut(cutMessage);
    StringMessageSink sink;
    MimeHeader header = createMimeHeader(0, sink);
    ASSERT_EQ(parseMimeHeader(header, cut, sink, false), TokenKind::EndOfHeader);
    ReceiveState state;
    state.attachments = {true, dir, {}};
    std::vector<std::string> announced;
    state.fileCreated = [&](const std::string& path) { announced.push_back(path); };
    EXPECT_EQ(decodeBody(header, cut, sink, state), BodyResult::BodyFailed);
    EXPECT_EQ(state.filesWritten, std::vector<std::string>{dir + "whole.bin"});
    // cut.bin was announced when it was created, before its data failed to arrive. Whoever records
    // announcements must therefore expect some of those files to be gone again, while filesWritten
    // holds what is still there.
    EXPECT_EQ(announced, (std::vector<std::string>{dir + "whole.bin", dir + "cut.bin"}));
    EXPECT_FALSE(std::filesystem::exists(dir + "cut.bin"));
    EXPECT_EQ(RemoveReceivedFiles(state), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// AppleSingle: entry descriptors for the name (3), Finder info (9) and data
// fork (1), then their data.
std::string AppleSingle(const std::string& name, const std::string& type,
                        const std::string& creator, const std::string& data, bool withData = true) {
    // Numbers in this format are big-endian: 62 becomes 00 00 00 3e.
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    int entries = withData ? 3 : 2;
    // The fixed header takes 26 bytes (4 magic, 4 version, 16 filler, 2 entry count) and each
    // descriptor 12 (id, offset, length). With three entries the data starts at 62, so for
    // "Letter" the name is at 62, the Finder info at 68 and the data fork at 100. With two entries
    // it starts at 50.
    std::uint32_t offset = 26 + 12 * entries;
    std::string out = u32(0x00051600) + u32(0x00020000) + std::string(16, '\0');
    out += static_cast<char>(0);
    out += static_cast<char>(entries);
    out += u32(3) + u32(offset) + u32(name.size());
    out += u32(9) + u32(offset + name.size()) + u32(32);
    if (withData)
        out += u32(1) + u32(offset + name.size() + 32) + u32(data.size());
    // The Finder info is declared as 32 bytes: type, creator and 24 zeros. Both codes must have
    // exactly four characters, or the data fork would not lie where its descriptor says.
    out += name + type + creator + std::string(24, '\0');
    if (withData)
        out += data;
    return out;
}

TEST_F(Decoder, AppleSingleIsSavedUnderItsNameWithTheMappedExtension) {
    // The mapping ties creator MSWD and type WDBN to the extension doc, which turns "Letter" into
    // "Letter.doc". It has to be written before the message is received.
    env.writeFile("NOLLEX.INI", "[Mappings]\r\nin=doc,MSWD,WDBN,application,msword\r\n");
    std::string dir = freshDirectory();
    std::string fork = "the data fork\r\nwith two lines";
    Received r = Receive(
        Multipart("--b\r\nContent-Type: application/applefile\r\nContent-Transfer-Encoding: base64"
                  "\r\n\r\n" +
                  Base64(AppleSingle("Letter", "WDBN", "MSWD", fork)) + "--b--\r\n"),
        dir);
    ASSERT_EQ(r.files.size(), 1u) << r.stored;
    // The line break inside the fork comes through unchanged, and nothing of the name or Finder
    // info gets into the file.
    EXPECT_EQ(r.files[0], fork);
    EXPECT_NE(r.stored.find(dir + "Letter.doc\r\n"), std::string::npos) << r.stored;
}

TEST_F(Decoder, AppleDoubleGivesItsNameToTheDataPart) {
    std::string dir = freshDirectory();
    // The first inner part has no data fork, only the name and Finder info; the second has data
    // but no name of its own. The file is therefore named by one part and filled by the other.
    Received r = Receive(
        Multipart(
            "--b\r\nContent-Type: multipart/appledouble; boundary=d\r\n\r\n--d\r\n"
            "Content-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            Base64(AppleSingle("Report", "TEXT", "ttxt", "", false)) +
            "--d\r\nContent-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            Base64("report data") + "--d--\r\n--b--\r\n"),
        dir);
    ASSERT_EQ(r.files.size(), 1u) << r.stored;
    EXPECT_EQ(r.files[0], "report data");
    // One line for two parts: the AppleDouble header leaves neither a line nor a file.
    EXPECT_EQ(r.stored, HeaderOfMultipart + "Attachment Converted: " + dir + "Report\r\n");
}

// An attachment that is not saved (the dialog cancelled) never puts decoded
// bytes into the mailbox: the part stays as it arrived, its header with the
// transfer encoding and its data encoded.
TEST_F(Decoder, AnAttachmentNotSavedStaysEncodedWithItsHeader) {
    // This sample carries its data fork in the same part, so cancelling has to leave the complete
    // encoded container in the message.
    const std::string apple = Base64(AppleSingle("Report", "TEXT", "ttxt", "data fork"));
    const std::string appleMessage = Multipart(
        "--b\r\nContent-Type: application/applefile\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        apple + "--b--\r\n");
    struct Case {
        const char* name;
        std::string message;
        std::string part;  // stored as it arrived
    } cases[] = {
        {"base64 part", MixedMessage,
         "Content-Type: application/octet-stream; name=\"x.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n"},
        {"AppleSingle", appleMessage,
         "Content-Type: application/applefile\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             apple},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            std::string dir = freshDirectory();
            // The reception is spelled out here because Receive() is fixed to saving attachments.
            MemoryLineSource source(c.message, piece);
            StringMessageSink sink;
            MimeHeader header = createMimeHeader(0, sink);
            ASSERT_EQ(parseMimeHeader(header, source, sink, false), TokenKind::EndOfHeader);
            ReceiveState state;
            state.attachments = {false, dir, {}};  // the scripted dialog cancels
            EXPECT_EQ(decodeBody(header, source, sink, state), BodyResult::EndOfBody);
            EXPECT_NE(sink.data.find(c.part), std::string::npos) << sink.data;
            // Both samples begin with a zero byte once decoded, so a single NUL in the mailbox
            // would show that decoded data got in.
            EXPECT_EQ(sink.data.find('\0'), std::string::npos);
            EXPECT_EQ(sink.data.find("Attachment Converted"), std::string::npos);
            EXPECT_TRUE(state.filesWritten.empty());
            EXPECT_TRUE(std::filesystem::is_empty(dir));
        }
    }
}

TEST_F(Decoder, PartialMessagesAreNeverScanned) {
    // The same uuencoded text goes through twice. In the message/partial it must stay as text; in
    // the plain message it becomes a file holding "abc", which shows that the content type makes
    // the difference and not the data.
    std::string uu = "begin 644 x.txt\r\n#86)C\r\n`\r\nend\r\n";
    Received partial =
        Receive("Mime-Version: 1.0\r\nContent-Type: message/partial; number=1\r\n\r\n" + uu,
                freshDirectory());
    EXPECT_TRUE(partial.files.empty());
    EXPECT_NE(partial.stored.find(uu), std::string::npos);
    Received plain = Receive("Subject: s\r\n\r\n" + uu, freshDirectory());
    ASSERT_EQ(plain.files.size(), 1u) << plain.stored;
    EXPECT_EQ(plain.files[0], "abc");
}

TEST(DelimiterKind, Table) {
    // 0 means no delimiter, 1 one that starts a part, 2 the closing one with "--" after it. The
    // match is exact: other case, a trailing blank or a further "-" gives 0. The line may end in
    // CR LF, LF or nothing. With an empty delimiter an empty line counts as 1 and a bare "--" as
    // 2.
    struct Case {
        std::string line, delimiter;
        int kind;
    } cases[] = {
        {"--b\r\n", "--b", 1},    {"--b--\r\n", "--b", 2}, {"--b \r\n", "--b", 0},
        {"--B\r\n", "--b", 0},    {"--bb\r\n", "--b", 0},  {"--b\n", "--b", 1},
        {"\r\n", "", 1},          {"--\r\n", "", 2},       {"x\r\n", "", 0},
        {"--b---\r\n", "--b", 0}, {"--b--", "--b", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delimiterKind(c.line, c.delimiter), c.kind) << c.line;
}

}  // namespace
}  // namespace nollex
