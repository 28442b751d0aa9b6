// links: nollex_mime nollex_core
// Outgoing MIME on bytes: the header lines and their order, the charset and
// transfer encoding of the text, word wrap, the SMTP line rules, address
// lines, encoded words, attachment parts in each encoding, and that no field
// or file name can add a header line.

#include <gtest/gtest.h>

#include <string>

#include "mime/base64.h"
#include "mime/outgoing.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::TestEnvironment;

// Builds OutgoingMessage values, has OutgoingWriter write them into a StringSink and compares the
// bytes that come out. Plain fills a message with a fixed date, id and boundary seed, so that the
// output can be compared literally; Write runs the writer with the options member, which a test
// must change before the call; HeaderOf and BodyOf split the result at its first blank line. Files
// to attach are first created through env and named by path. Address lines, parameters and
// classification are tested on the free functions directly.
class OutgoingTest : public ::testing::Test {
protected:
    OutgoingMessage Plain(std::string body, std::uint16_t flags = outflag::WordWrap) {
        OutgoingMessage m;
        m.to = "bob@example.org";
        m.from = "me@example.org (Me)";
        m.subject = "Hello";
        m.body = std::move(body);
        m.flags = flags;
        m.mailer = "X-Mailer: Linux Nollex 0.1.0";
        // mailer and dateLine hold whole header lines, while messageId holds the value alone and
        // gets its "Message-ID: " from the writer.
        m.dateLine = "Date: Fri, 15 Jan 2027 08:00:00 +0000";
        m.messageId = "<1@example.org>";
        m.boundarySeed = 1800000000;
        return m;
    }
    std::string Write(const OutgoingMessage& m) {
        StringSink sink;
        OutgoingWriter writer(sink, m, options);
        // 1 is success. EXPECT is needed because ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_EQ(writer.writeMessage(), 1);
        return sink.text;
    }
    static std::string HeaderOf(const std::string& text) {
        // Adding 2 keeps the CR LF of the last field, while BodyOf skips all 4 bytes of the break.
        // With the break at 4, the header is 6 bytes and the body starts at 8. The text must
        // contain a blank line, as the sum wraps round otherwise.
        return text.substr(0, text.find("\r\n\r\n") + 2);
    }
    static std::string BodyOf(const std::string& text) {
        return text.substr(text.find("\r\n\r\n") + 4);
    }

    TestEnvironment env;
    OutgoingOptions options;
};

TEST_F(OutgoingTest, PlainAsciiMessageInTheFixedOrder) {
    OutgoingMessage m = Plain("Hi Bob.\r\n");
    m.returnReceiptTo = "me@example.org";
    m.xSender = "me@example.org (Unverified)";
    m.priority = 1;
    m.cc = "carol@example.org";
    m.bcc = "hidden@example.org";  // not written for SMTP
    EXPECT_EQ(Write(m),
              "Return-Receipt-To: me@example.org\r\n"
              "X-Sender: me@example.org (Unverified)\r\n"
              "X-Mailer: Linux Nollex 0.1.0\r\n"
              "Mime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
              "X-Priority: 1 (Highest)\r\n"
              "Date: Fri, 15 Jan 2027 08:00:00 +0000\r\n"
              "Message-ID: <1@example.org>\r\n"
              "To: bob@example.org\r\n"
              "From: me@example.org (Me)\r\n"
              "Subject: Hello\r\n"
              "Cc: carol@example.org\r\n"
              "\r\n"
              "Hi Bob.\r\n");
    m.includeBcc = true;
    m.priority = 3;
    std::string viaPop = HeaderOf(Write(m));
    EXPECT_NE(viaPop.find("Cc: carol@example.org\r\nBcc: hidden@example.org\r\n"),
              std::string::npos);
    EXPECT_EQ(viaPop.find("X-Priority"), std::string::npos);
}

TEST_F(OutgoingTest, EightBitTextIsUtf8QuotedPrintableOrEightBit) {
    struct Case {
        // The QuotedPrintable flag wins even when the server takes 8-bit text; without it the
        // transport decides. The accented letter is two bytes in UTF-8, so it becomes two escapes,
        // =C3=A9.
        std::uint16_t flags;
        bool eightBitTransport;
        const char* encoding;
        const char* body;
    } cases[] = {
        {outflag::WordWrap | outflag::QuotedPrintable, true, "quoted-printable", "caf=C3=A9\r\n"},
        {outflag::WordWrap, true, "8bit", "caf\xC3\xA9\r\n"},
        // Without 8BITMIME at the server 8-bit text is always quoted-printable.
        {outflag::WordWrap, false, "quoted-printable", "caf=C3=A9\r\n"},
    };
    for (const Case& c : cases) {
        options.eightBitTransport = c.eightBitTransport;
        std::string text = Write(Plain("caf\xC3\xA9\r\n", c.flags));
        EXPECT_NE(text.find("Content-Type: text/plain; charset=\"utf-8\"\r\n"
                            "Content-Transfer-Encoding: " +
                            std::string(c.encoding) + "\r\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(BodyOf(text), c.body);
    }
}

TEST_F(OutgoingTest, CurlyQuotesAloneAreFixedAndStayAscii) {
    // Both passes also set QuotedPrintable, yet no encoding field appears: the charset is chosen
    // after the quotes are replaced, when only ASCII is left. The explicit uint16_t gives both
    // list elements one type, which the braced list needs.
    for (std::uint16_t flags : {std::uint16_t{outflag::WordWrap}, std::uint16_t{0}}) {
        std::string text = Write(
            Plain("\xE2\x80\x9CHi\xE2\x80\x9D, it\xE2\x80\x99s \xE2\x80\x98me\xE2\x80\x99\r\n",
                  flags | outflag::QuotedPrintable));
        EXPECT_NE(text.find("charset=\"us-ascii\""), std::string::npos);
        EXPECT_EQ(text.find("Content-Transfer-Encoding"), std::string::npos);
        EXPECT_EQ(BodyOf(text), "\"Hi\", it's 'me'\r\n");
    }
    options.fixCurlyQuotes = false;
    EXPECT_NE(Write(Plain("it\xE2\x80\x99s\r\n")).find("utf-8"), std::string::npos);
}

TEST_F(OutgoingTest, LongUnwrappedLineIsEightBitAndQuotedPrintableOrCut) {
    const std::string line(1200, 'a');
    // Pure ASCII, but too long for one SMTP line, so it is treated as 8-bit text: utf-8 label and
    // quoted-printable, whose soft breaks shorten it.
    std::string qp = Write(Plain(line + "\r\n", outflag::QuotedPrintable));
    EXPECT_NE(qp.find("charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable"),
              std::string::npos);
    std::string body = BodyOf(qp);
    EXPECT_NE(body.find("=\r\n"), std::string::npos);
    for (std::size_t at = 0, next; at < body.size(); at = next + 2) {
        next = body.find("\r\n", at);
        // Each line, with its closing "=", may have 76 characters. The ASSERT also keeps the loop
        // finite: adding 2 to npos would wrap to 1.
        ASSERT_NE(next, std::string::npos);
        EXPECT_LE(next - at, 76u);
    }

    // With neither wrap nor quoted-printable the line is cut hard: 1200 characters become 995 and
    // 205.
    std::string cut = BodyOf(Write(Plain(line + "\r\n", 0)));
    EXPECT_EQ(cut, std::string(995, 'a') + "\r\n" + std::string(205, 'a') + "\r\n");
}

TEST_F(OutgoingTest, WordWrapBreaksAtTheLastBlankBeforeColumn77) {
    const std::string eighty(80, 'x');
    // An unbroken line of 80 is left whole although it passes column 76; the one of 100 below is
    // cut.
    EXPECT_EQ(BodyOf(Write(Plain(eighty + "\r\n"))), eighty + "\r\n");

    std::string words;
    while (words.size() < 100)
        words += "word ";
    words.resize(100);  // 20 five-letter groups: "word " repeated
    // Index 74 is the blank after the fifteenth word: 74 characters go out, that blank is dropped
    // and the rest starts at 75. The blank at index 99 stands at the real line end and is kept.
    std::string body = BodyOf(Write(Plain(words + "\r\n")));
    // Column 76 falls on a blank after "word" ... the line ends at the last
    // non-blank before it and the blanks at the break vanish.
    EXPECT_EQ(body, words.substr(0, 74) + "\r\n" + words.substr(75) + "\r\n");

    std::string unbroken(100, 'y');
    EXPECT_EQ(BodyOf(Write(Plain(unbroken))),
              unbroken.substr(0, 76) + "\r\n" + unbroken.substr(76) + "\r\n");
}

TEST_F(OutgoingTest, LineWriterDoublesLeadingDotsFedAtOnceOrByteByByte) {
    // The last "." starts a line that has no end yet, so the writer must decide on it without
    // seeing what follows.
    const std::string data = ".one\r\n..two\r\nthree.\r\n." + std::string(1000, 'z') + "\r\n.";
    StringSink whole, bytes;
    OutgoingMessage m;
    {
        OutgoingWriter writer(whole, m, options);
        ASSERT_EQ(writer.writeLines(data), 1);
    }
    {
        OutgoingWriter writer(bytes, m, options);
        // One writer takes all the bytes: whether the next byte starts a line must be remembered
        // between calls.
        for (char c : data)
            ASSERT_EQ(writer.writeLines(std::string_view(&c, 1)), 1);
    }
    EXPECT_EQ(whole.text, bytes.text);
    EXPECT_EQ(whole.text.substr(0, 23), "..one\r\n...two\r\nthree.\r\n");
    // The doubled dot does not count against the 995 characters of a piece.
    EXPECT_EQ(whole.text.substr(23, 999), ".." + std::string(994, 'z') + "\r\nz");
    EXPECT_EQ(whole.text.substr(whole.text.size() - 2), "..");
}

TEST_F(OutgoingTest, AddressListsJoinWithBareCommasAndEncodeNames) {
    // Commas inside parentheses or quotes do not separate addresses; blanks and tabs after a
    // separating comma are dropped.
    EXPECT_EQ(AddressHeaderLine("To:", "a@x.org,  b@y.org (Smith, Bob),\t\"Doe, Jane\" <c@z.org>"),
              "To: a@x.org,b@y.org (Smith, Bob),\"Doe, Jane\" <c@z.org>");
    EXPECT_EQ(SplitAddressList("a@x.org,  b@y.org (Smith, Bob),\t\"Doe, Jane\" <c@z.org>").size(),
              3u);
    EXPECT_EQ(AddressHeaderLine("To:", "J\xC3\xB6rg <j@x.de>"),
              "To: =?utf-8?B?" + encodeBase64Text("J\xC3\xB6rg") + "?= <j@x.de>");
    EXPECT_EQ(AddressHeaderLine("Cc:", "j@x.de (J\xC3\xB6rg)"),
              "Cc: j@x.de (=?utf-8?B?" + encodeBase64Text("J\xC3\xB6rg") + "?=)");
    // A long list folds after a comma.
    std::string many;
    for (int i = 0; i < 10; ++i)
        many += "person" + std::to_string(i) + "@example.org,";
    std::string line = AddressHeaderLine("To:", many);
    EXPECT_NE(line.find(",\r\n "), std::string::npos);
    for (std::size_t at = 0, next; at < line.size(); at = next + 2) {
        next = line.find("\r\n", at);
        if (next == std::string::npos)
            next = line.size();
        EXPECT_LE(next - at, 78u);
    }
}

TEST_F(OutgoingTest, NoFieldCanStartAHeaderLineOfItsOwn) {
    OutgoingMessage m = Plain("x\r\n");
    // The three fields try CR LF, a bare LF and a bare CR. The breaks must not survive; in the
    // subject CR LF becomes one blank.
    m.subject = "Hi\r\nBcc: victim@example.org";
    m.to = "bob@example.org\nX-Evil: 1";
    m.from = "me@example.org\rX-Evil: 2";
    std::string header = HeaderOf(Write(m));
    for (const char* bad : {"\r\nBcc:", "\r\nX-Evil", "\nX-Evil", "\rX-Evil"})
        EXPECT_EQ(header.find(bad), std::string::npos) << bad << "\n" << header;
    EXPECT_NE(header.find("Subject: Hi Bcc: victim@example.org\r\n"), std::string::npos);

    EXPECT_EQ(MimeParameter("filename", "report.pdf"), "filename=\"report.pdf\"");
    // Names like these take the extended form with "*=", where the quote, the semicolon, CR, LF,
    // blanks and each non-ASCII byte become percent escapes, so no line break is left.
    EXPECT_EQ(MimeParameter("filename", "a\"b;\r\nc.txt"), "filename*=utf-8''a%22b%3B%0D%0Ac.txt");
    EXPECT_EQ(MimeParameter("name", "r\xC3\xA9sum\xC3\xA9 1.pdf"),
              "name*=utf-8''r%C3%A9sum%C3%A9%201.pdf");

    // These are 68 bytes, 92 characters in base64, more than the 75 an encoded word may have, so
    // the subject is split with a fold between the words. The literal is broken before "e" because
    // the hex escape would take it as another digit.
    std::string subject = EncodedHeaderLine("Subject:",
                                            "Gr\xC3\xBC\xC3\x9F"
                                            "e " +
                                                std::string(60, 'a'));
    EXPECT_EQ(subject.rfind("Subject: =?utf-8?B?", 0), 0u);
    EXPECT_NE(subject.find("?=\r\n =?utf-8?B?"), std::string::npos);
}

TEST_F(OutgoingTest, BinaryAttachmentAsMimePart) {
    std::string binary;
    // 7 and 256 have no common factor, so the first 256 rounds already give all byte values, NUL
    // included.
    for (int i = 0; i < 1000; ++i)
        binary += static_cast<char>(i * 7);
    env.writeFile("data.bin", binary);
    OutgoingMessage m = Plain("See attached.\r\n", outflag::WordWrap | outflag::Mime);
    m.attachments = env.path("data.bin") + ";";
    std::string text = Write(m);
    const std::string b = "--=====================_1800000000==_";
    EXPECT_NE(
        text.find(
            "Content-Type: multipart/mixed; boundary=\"=====================_1800000000==_\"\r\n"),
        std::string::npos);
    EXPECT_NE(text.find("X-Attachments: " + env.path("data.bin") + ";\r\n"), std::string::npos);
    // The empty line after the text is not part of it: the CR LF in front of a boundary belongs to
    // the boundary. The text part needs no encoding field, as it is ASCII.
    EXPECT_NE(text.find("\r\n\r\n" + b +
                        "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
                        "\r\nSee attached.\r\n\r\n" +
                        b +
                        "\r\n"
                        "Content-Type: application/octet-stream; name=\"data.bin\"; "
                        "x-mac-type=\"42494E41\"; x-mac-creator=\"6D646F73\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n"),
              std::string::npos)
        << text;
    // 23 is the length of the text searched for, 19 characters and two line ends, so data is the
    // first byte of the base64.
    std::size_t data = text.find("filename=\"data.bin\"\r\n\r\n") + 23;
    std::size_t end = text.find("\r\n" + b + "--\r\n", data);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(decodeBase64Text(text.substr(data, end - data)), binary);
    EXPECT_EQ(text.substr(text.size() - b.size() - 6), "\r\n" + b + "--\r\n");
}

TEST_F(OutgoingTest, BinHexEncodingSendsBinaryAsBinHexAndTextInline) {
    env.writeFile("prog.exe", std::string("MZ\0\1\2\3", 6));
    env.writeFile("note.txt", "plain words\r\n");
    OutgoingMessage m = Plain("Files.\r\n", outflag::WordWrap);  // BinHex, text-as-document off
    m.attachments = env.path("prog.exe") + ";" + env.path("note.txt") + ";";
    std::string text = Write(m);
    // Three line ends: two end the part header, the third opens the BinHex text. The colon starts
    // the encoded data.
    EXPECT_NE(text.find("Content-Type: application/mac-binhex40; name=\"prog.exe\"\r\n"
                        "Content-Disposition: attachment; filename=\"prog.exe\"\r\n\r\n\r\n"
                        "(This file must be converted with BinHex 4.0)\r\n:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\nplain words\r\n"),
              std::string::npos)
        << text;
}

TEST_F(OutgoingTest, OddAttachmentNamesUseRfc2231AndMissingFilesFail) {
    // A ';' cannot occur: it separates the paths of the attachment list.
    const std::string name = "we\"ird na\xC3\xA9me.bin";
    env.writeFile(name, std::string("\0\1", 2));
    OutgoingMessage m = Plain("x\r\n", outflag::Mime);
    m.attachments = env.path(name) + ";";
    std::string text = Write(m);
    EXPECT_NE(text.find("name*=utf-8''we%22ird%20na%C3%A9me.bin;"), std::string::npos) << text;
    EXPECT_NE(text.find("filename*=utf-8''we%22ird%20na%C3%A9me.bin\r\n"), std::string::npos);

    m.attachments = env.path("missing.bin") + ";";
    StringSink sink;
    // Built by hand because Write expects 1. A single alert also shows that the successful message
    // before raised none.
    OutgoingWriter writer(sink, m, options);
    EXPECT_EQ(writer.writeMessage(), -1);
    ASSERT_EQ(env.ui().alertMessages().size(), 1u);
    EXPECT_EQ(env.ui().alertMessages()[0],
              "Could not open the attachment file '" + env.path("missing.bin") + "'.");
}

TEST_F(OutgoingTest, ClassifiesAttachments) {
    env.writeFile("ascii.txt", "a\r\nb\r\n");
    env.writeFile("utf8.txt", "caf\xC3\xA9\n");
    // A lone E9 before a line feed is not valid UTF-8, so the file goes with the binary ones, as
    // kind 0.
    env.writeFile("latin1.txt", "caf\xE9\n");
    env.writeFile("bin.dat", std::string("\x01\x02", 2));
    EXPECT_EQ(ClassifyAttachment(env.path("ascii.txt"), outflag::Mime, {}).kind, 1);
    EXPECT_EQ(ClassifyAttachment(env.path("utf8.txt"), outflag::Mime, {}).kind, 2);
    EXPECT_EQ(ClassifyAttachment(env.path("latin1.txt"), outflag::Mime, {}).kind, 0);
    EXPECT_EQ(ClassifyAttachment(env.path("bin.dat"), outflag::Mime, {}).kind, 0);
    EXPECT_EQ(ClassifyAttachment(env.path("gone"), outflag::Mime, {}).kind, -1);
    // BinHex with text as document: one more than the CR LF pairs.
    EXPECT_EQ(ClassifyAttachment(env.path("ascii.txt"), outflag::TextAsDocument, {}).kind, 3);
    AttachmentClass ascii = ClassifyAttachment(env.path("ascii.txt"), outflag::Mime, {});
    EXPECT_EQ(ascii.query.mimeType, "text");
    EXPECT_EQ(ascii.query.macType, "TEXT");
    EXPECT_EQ(ascii.query.creator, "ttxt");
}

}  // namespace
}  // namespace nollex
