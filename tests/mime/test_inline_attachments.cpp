// links: nollex_mime nollex_core
// BinHex, uuencode and rich text as the mail check meets them: whole messages
// through the incoming decoder, the attachment files and the [Mappings]
// table. What the user finds: the files in the attachment directory under
// their mapped names, an "Attachment Converted: " line where the encoded text
// was, and for damaged data an error count and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mime/codec_test_support.h"
#include "mime/decoder.h"
#include "support/test_env.h"

namespace nollex::test {
namespace {

struct Received {
    BodyResult result = BodyResult::BodyFailed;
    std::string stored;
    ReceiveState state;
};

Received Receive(const std::string& message, const std::string& directory) {
    Received r;
    MemoryLineSource source(message);
    StringMessageSink sink;
    MimeHeader header = createMimeHeader(static_cast<std::int32_t>(message.size()), sink);
    EXPECT_EQ(parseMimeHeader(header, source, sink, false), TokenKind::EndOfHeader);
    r.state.attachments = {true, directory, {}};
    r.state.messageSize = static_cast<std::int32_t>(message.size());
    r.result = decodeBody(header, source, sink, r.state);
    r.stored = sink.data;
    return r;
}

// The names of the files in `directory`.
std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class InlineAttachments : public ::testing::Test {
protected:
    void SetUp() override {
        // Word documents from a Macintosh get the extension doc.
        env.writeFile("NOLLEX.INI", "[Mappings]\r\nin=doc,MSWD,WDBN,application,msword\r\n");
        dir = env.dataDir() + "Attach/";
        std::filesystem::create_directory(dir);
    }
    TestEnvironment env;
    std::string dir;
};

const std::string kPlainHeader = "From: a@example.org\r\nSubject: files\r\n\r\n";

TEST_F(InlineAttachments, BinHexInAPlainMessageBecomesAFileWithItsMappedExtension) {
    const std::string data = RandomBytes(5000, 31);
    const std::string message = kPlainHeader + "Here it is:\r\n\r\n" +
                                EncodeBinHex("Quarterly Report", data, "WDBN", "MSWD") +
                                "\r\nRegards\r\n";
    Received r = Receive(message, dir);
    EXPECT_EQ(r.result, BodyResult::EndOfBody);
    EXPECT_EQ(r.state.decodeErrors, 0);
    ASSERT_EQ(FilesIn(dir), std::vector<std::string>{"Quarterly Report.doc"});
    EXPECT_TRUE(ReadWholeFile(dir + "Quarterly Report.doc") == data);
    EXPECT_EQ(r.stored, kPlainHeader + "Here it is:\r\n\r\nAttachment Converted: " + dir +
                            "Quarterly Report.doc\r\n\r\nRegards\r\n");
}

TEST_F(InlineAttachments, BinHexNamesFromTheSenderFollowTheNamingRules) {
    // The header's name is the sender's bytes, read by its length byte: it
    // may hold separators, a leading dot, a NUL or more than any file name.
    const std::string data = RandomBytes(700, 35);
    const std::string hostile[] = {
        "../../evil",          "a/b\\c", ".profile", std::string("x\0y", 3),
        std::string(200, 'n'), "..",     ""};
    for (const std::string& name : hostile) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Received r = Receive(kPlainHeader + BinHexFile(name, "BINA", "mdos", data), dir);
        EXPECT_EQ(r.state.decodeErrors, 0) << name;
        ASSERT_EQ(FilesIn(dir).size(), 1u) << name;
        const std::string saved = FilesIn(dir)[0];
        EXPECT_EQ(saved.find_first_of(std::string("/\\\0", 3)), std::string::npos) << saved;
        EXPECT_NE(saved[0], '.') << saved;
        EXPECT_LE(saved.size(), 255u) << saved;
        EXPECT_TRUE(ReadWholeFile(dir + saved) == data) << name;
        EXPECT_EQ(r.stored, kPlainHeader + "Attachment Converted: " + dir + saved + "\r\n");
    }
}

TEST_F(InlineAttachments, AMacBinHexPartIsDecodedByTheScanner) {
    const std::string message =
        "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
        "--b\r\nContent-Type: application/mac-binhex40; name=\"notes\"\r\n\r\n" +
        EncodeBinHex("notes", "one\rtwo\r", "TEXT", "ttxt") + "--b--\r\n";
    Received r = Receive(message, dir);
    EXPECT_EQ(r.state.decodeErrors, 0);
    ASSERT_EQ(FilesIn(dir), std::vector<std::string>{"notes"});
    EXPECT_EQ(ReadWholeFile(dir + "notes"), "one\r\ntwo\r\n");
    // Nothing of the BinHex text stays, its closing line included.
    EXPECT_TRUE(r.stored.ends_with("See attached.\r\nAttachment Converted: " + dir + "notes\r\n"))
        << r.stored;
}

TEST_F(InlineAttachments, UuencodeInAPlainMessageAndAsAnXUuencodePart) {
    const std::string data = RandomBytes(2000, 32);
    const std::string plain =
        kPlainHeader + "Text\r\n" + EncodeUu("../../evil.bin", data).substr(2) + "Bye\r\n";
    Received r = Receive(plain, dir);
    EXPECT_EQ(r.state.decodeErrors, 0);
    // The sender's name goes through the naming rules: no way out of the
    // directory.
    ASSERT_EQ(FilesIn(dir).size(), 1u);
    const std::string saved = FilesIn(dir)[0];
    EXPECT_EQ(saved.find('/'), std::string::npos);
    EXPECT_NE(saved[0], '.');
    EXPECT_TRUE(ReadWholeFile(dir + saved) == data);
    EXPECT_EQ(r.stored,
              kPlainHeader + "Text\r\nAttachment Converted: " + dir + saved + "\r\nBye\r\n");

    const std::string part =
        "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: application/msword; name=\"w.doc\"\r\n"
        "Content-Transfer-Encoding: x-uuencode\r\n\r\n" +
        EncodeUu("memo", data).substr(2);
    std::filesystem::remove(dir + saved);
    r = Receive(part, dir);
    EXPECT_EQ(r.state.decodeErrors, 0);
    // The part's MIME type maps to the extension doc.
    ASSERT_EQ(FilesIn(dir), std::vector<std::string>{"memo.doc"});
    EXPECT_TRUE(ReadWholeFile(dir + "memo.doc") == data);
}

TEST_F(InlineAttachments, DamagedDataIsCountedAndLeavesNoFile) {
    std::string binHex = EncodeBinHex("broken", RandomBytes(3000, 33));
    binHex[binHex.size() / 2] = binHex[binHex.size() / 2] == 'A' ? 'B' : 'A';  // the CRC fails
    std::string uu = EncodeUu("broken.uu", RandomBytes(3000, 34)).substr(2);
    uu = uu.substr(0, uu.size() / 2);  // no end line
    for (const std::string& body : {binHex, uu}) {
        const std::string message = kPlainHeader + body;
        Received r = Receive(message, dir);
        EXPECT_EQ(r.result, BodyResult::EndOfBody);
        EXPECT_EQ(r.state.decodeErrors, 1);
        EXPECT_TRUE(FilesIn(dir).empty());
        EXPECT_EQ(r.state.attachmentsSaved, 0);
    }
    // The BinHex text stays in the message as it came.
    Received r = Receive(kPlainHeader + binHex, dir);
    EXPECT_EQ(r.stored, kPlainHeader + binHex);
    ASSERT_FALSE(env.ui().alerts.empty());
    EXPECT_EQ(env.ui().alertMessages().back(), "CRC error encountered while decoding attachment.");
}

TEST_F(InlineAttachments, RichAndEnrichedTextIsStoredPlain) {
    const std::string message =
        "Subject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/enriched\r\n\r\n"
        "<bold>Hello</bold>\r\nworld.\r\n\r\nNext <<paragraph>.\r\n"
        "--b\r\nContent-Type: text/richtext\r\n\r\n"
        "one<nl>two<lt>three\r\n"
        "--b--\r\n";
    Received r = Receive(message, dir);
    EXPECT_EQ(r.stored.substr(r.stored.find("\r\n\r\n") + 4),
              "Hello world.\r\nNext <paragraph>.one\r\ntwo<three ");
}

}  // namespace
}  // namespace nollex::test
