// links: nollex_mime nollex_core
#include <gtest/gtest.h>

#include <string>

#include "mime/mime_header.h"

namespace nollex {
namespace {

// Runs createMimeHeader and parseMimeHeader on header text held in memory and checks the token
// kind returned, the values recorded in MimeHeader, the bytes copied to the sink and the bytes
// still unread in the source. Parse connects a MemoryLineSource to a StringMessageSink and returns
// all of this in one Parsed; two tests do the wiring themselves because they must set up the sink
// first. Many cases run again with other piece sizes, as the outcome may not depend on where the
// source cuts a line.
struct Parsed {
    TokenKind kind = TokenKind::EndOfInput;
    MimeHeader header;
    std::string stored;
    std::string rest;  // what the source still holds after the parse
};

// Parses `input` fed in pieces of at most `piece` bytes (0: whole lines).
Parsed Parse(const std::string& input, std::size_t piece = 0, bool receiveAsText = false,
             HeaderPlace place = HeaderPlace::Message) {
    Parsed parsed;
    MemoryLineSource source(input, piece);
    StringMessageSink sink;
    parsed.header = createMimeHeader(1000, sink);
    parsed.kind = parseMimeHeader(parsed.header, source, sink, receiveAsText, place);
    parsed.stored = sink.data;
    char buffer[4096];
    // Reads on until readLine gives zero or less, so rest is what the parse did not consume.
    // Appending by count keeps NUL bytes.
    for (int n; (n = source.readLine(buffer, sizeof buffer)) > 0;)
        parsed.rest.append(buffer, n);
    return parsed;
}

std::string Parameter(const MimeHeader& header, std::string_view name) {
    const MimeParameter* parameter = header.findParameter(name);
    return parameter ? parameter->value : "<none>";
}

TEST(MimeHeader, ContentTypeWithParameterIsRecordedAndCopiedExactly) {
    std::string input =
        "From: Ann <ann@example.org>\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
        "\r\nbody line\r\n";
    Parsed p = Parse(input);
    EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
    EXPECT_EQ(p.header.contentType, "text");
    EXPECT_EQ(p.header.contentSubtype, "plain");
    ASSERT_EQ(p.header.parameters.size(), 1u);
    EXPECT_EQ(Parameter(p.header, "CHARSET"), "us-ascii");
    // The 11 bytes cut off are "body line" and its CR LF; the blank line that ends the header
    // belongs to the stored text.
    EXPECT_EQ(p.stored, input.substr(0, input.size() - 11));
    EXPECT_EQ(p.rest, "body line\r\n");  // the body is left to the decoder
    EXPECT_EQ(p.header.headerEnd, static_cast<std::int64_t>(p.stored.size()));
    EXPECT_EQ(p.header.fromValue, "Ann <ann@example.org>");
}

// One row per header: the values the decoder relies on.
struct FieldCase {
    const char* name;
    std::string header;
    std::string type, subtype, encoding;
    // isMime is true just in the rows with version 1.0, also when a comment follows the number.
    // onlyMime turns false on fields such as Subject or X-Thing, on version 2.0 and on a
    // Content-Type without a subtype; the row with bare LF line ends expects false too.
    bool isMime, onlyMime, isPartial;
    // Listed in the order of the header, since the loop below compares by index. The
    // Content-Disposition value is itself stored as a parameter, named with its colon, ahead of
    // filename.
    std::vector<std::pair<std::string, std::string>> parameters;
};

TEST(MimeHeader, FieldTable) {
    const FieldCase cases[] = {
        {"capitals kept",
         "Content-Type: TEXT/HTML\r\n\r\n",
         "TEXT",
         "HTML",
         "",
         false,
         true,
         false,
         {}},
        {"folded boundary",
         "Mime-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"abc def\"\r\n\r\n",
         "multipart",
         "mixed",
         "",
         true,
         true,
         false,
         {{"boundary", "abc def"}}},
        {"disposition with quoted name",
         "Content-Disposition: attachment; filename=\"my file.txt\"\r\n\r\n",
         "text",
         "plain",
         "",
         false,
         true,
         false,
         {{"Content-Disposition:", "attachment"}, {"filename", "my file.txt"}}},
        {"comment before parameter",
         "Content-Type: text/plain (a comment) ; charset=utf-8\r\n\r\n",
         "text",
         "plain",
         "",
         false,
         true,
         false,
         {{"charset", "utf-8"}}},
        {"version with comment",
         "Mime-Version: 1.0 (produced by x)\r\nSubject: s\r\n\r\n",
         "text",
         "plain",
         "",
         true,
         false,
         false,
         {}},
        {"other version",
         "Mime-Version: 2.0\r\n\r\n",
         "text",
         "plain",
         "",
         false,
         false,
         false,
         {}},
        {"no version",
         "Content-Type: image/png\r\n\r\n",
         "image",
         "png",
         "",
         false,
         true,
         false,
         {}},
        {"only mime fields",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
         "text",
         "plain",
         "7bit",
         false,
         true,
         false,
         {}},
        {"unknown field clears",
         "Content-Type: text/plain\r\nX-Thing: 1\r\n\r\n",
         "text",
         "plain",
         "",
         false,
         false,
         false,
         {}},
        {"type without subtype clears",
         "Content-Type: text\r\n\r\n",
         "text",
         "plain",
         "",
         false,
         false,
         false,
         {}},
        {"partial",
         "Content-Type: message/partial; id=\"x\"; number=2\r\n\r\n",
         "message",
         "partial",
         "",
         false,
         true,
         true,
         {{"id", "x"}, {"number", "2"}}},
        {"escaped quote stays in token",
         "Content-Type: text/plain; name=\"a\\\"b\"\r\n\r\n",
         "text",
         "plain",
         "",
         false,
         true,
         false,
         {{"name", "a\\\"b"}}},
        {"lf-only line ends",
         "Content-Type: text/x-y\nMime-Version: 1.0\n\n",
         "text",
         "x-y",
         "",
         true,
         false,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 gives whole lines, 1 cuts between all bytes, and 7 cuts inside names and values, so
        // the parser must carry its state from one read to the next.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            Parsed p = Parse(c.header, piece);
            EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
            EXPECT_EQ(p.header.contentType, c.type);
            EXPECT_EQ(p.header.contentSubtype, c.subtype);
            EXPECT_EQ(p.header.transferEncoding, c.encoding);
            EXPECT_EQ(p.header.isMime, c.isMime);
            EXPECT_EQ(p.header.onlyMimeFields, c.onlyMime);
            EXPECT_EQ(p.header.isPartial, c.isPartial);
            // ASSERT, not EXPECT: the loop indexes the parsed list by the expected count, so a
            // shorter list must end the test before it is read out of range.
            ASSERT_EQ(p.header.parameters.size(), c.parameters.size());
            for (std::size_t i = 0; i < c.parameters.size(); ++i) {
                EXPECT_EQ(p.header.parameters[i].name, c.parameters[i].first);
                EXPECT_EQ(p.header.parameters[i].value, c.parameters[i].second);
            }
            EXPECT_EQ(p.stored, c.header);
        }
    }
}

TEST(MimeHeader, SubjectValueIsTrimmedCutAndTakenFromTheFirstLine) {
    // Long enough for the encoded words of a one-line subject, which a cut
    // would make unreadable; the status is a short code.
    std::string subject = "=?UTF-8?B?" + std::string(200, 'x') + "?=";
    // The three blanks in front and the two behind are trimmed from subjectValue, and the folded
    // second line is not part of it; the stored text keeps them all.
    Parsed p = Parse("Subject:   " + subject + "  \r\n  continued\r\nStatus: RO\r\n\r\n");
    EXPECT_EQ(p.header.subjectValue, subject);

    EXPECT_EQ(p.header.statusValue, "RO");
    EXPECT_NE(p.stored.find(subject + "  \r\n  continued"), std::string::npos);
    Parsed longer = Parse("Subject: " + std::string(300, 'y') + "\r\n\r\n");
    EXPECT_LE(longer.header.subjectValue.size(), MimeHeader::TextValueLimit);
    // With the line above this brackets the cut: a 300-character subject is shortened to at most
    // TextValueLimit, yet 250 characters must survive, so the limit cannot drop below 250.
    EXPECT_GE(longer.header.subjectValue.size(), 250u);
}

// The transfer-encoding field of a body that will be stored decoded leaves the
// stored header; a header that turns out not to be MIME keeps it.
TEST(MimeHeader, EncodingFieldLeftOutOnlyWhenTheBodyWillBeDecoded) {
    const std::string cte = "Content-Transfer-Encoding: base64\r\n";
    const std::string head = "Mime-Version: 1.0\r\n";
    struct Case {
        const char* name;
        // Where the encoding field precedes Mime-Version it is still left out, so the decision
        // waits for later fields. In a header that is not MIME the field is written back just
        // before the blank line: Subject, encoding, From is stored as Subject, From, encoding.
        std::string input, stored;
        bool receiveAsText = false;
        // A body part needs no Mime-Version of its own: with BodyPart the field is dropped
        // although no version was seen.
        HeaderPlace place = HeaderPlace::Message;
    } cases[] = {
        {"first field", cte + head + "Subject: s\r\n\r\n", head + "Subject: s\r\n\r\n"},
        {"middle field", head + cte + "Subject: s\r\n\r\n", head + "Subject: s\r\n\r\n"},
        {"last field", head + cte + "\r\n", head + "\r\n"},
        {"folded", head + "Content-Transfer-Encoding:\r\n quoted-printable\r\n\r\n", head + "\r\n"},
        {"receive as text", head + cte + "\r\n", head + cte + "\r\n", true},
        {"other encoding", head + "Content-Transfer-Encoding: 8bit\r\n\r\n",
         head + "Content-Transfer-Encoding: 8bit\r\n\r\n"},
        {"not MIME keeps it", "Subject: s\r\n" + cte + "From: f\r\n\r\n",
         "Subject: s\r\nFrom: f\r\n" + cte + "\r\n"},
        {"not MIME, last field", "Subject: s\r\n" + cte + "\r\n", "Subject: s\r\n" + cte + "\r\n"},
        {"body part without version", cte + "\r\n", "\r\n", false, HeaderPlace::BodyPart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            Parsed p = Parse(c.input, piece, c.receiveAsText, c.place);
            EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
            EXPECT_EQ(p.stored, c.stored);
            // headerEnd counts stored bytes, not bytes read. For "last field" the input is 56
            // bytes, but without the 35-byte encoding field the header ends at 21.
            EXPECT_EQ(p.header.headerEnd, static_cast<std::int64_t>(c.stored.size()));
        }
    }
}

TEST(MimeHeader, ALineOfOneDotIsDataAndOnlyTheSourceEndsTheMessage) {
    // "." here is an un-stuffed ".." from the server: part of the header.
    Parsed p = Parse("Subject: a\r\n.\r\nFrom: b\r\n\r\nbody\r\n");
    EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
    EXPECT_EQ(p.stored, "Subject: a\r\n.\r\nFrom: b\r\n\r\n");
    EXPECT_EQ(p.header.fromValue, "b");

    // The source runs out before a blank line. That gives EndOfMessage instead of EndOfHeader,
    // which tells the caller that no body follows.
    Parsed ended = Parse("Subject: a\r\nFrom: b\r\n");
    EXPECT_EQ(ended.kind, TokenKind::EndOfMessage);
    EXPECT_EQ(ended.stored, "Subject: a\r\nFrom: b\r\n\r\n");  // closed with a blank line

    Parsed unterminated = Parse("Subject: a");
    EXPECT_EQ(unterminated.kind, TokenKind::EndOfMessage);
    EXPECT_EQ(unterminated.stored, "Subject: a\r\n\r\n");
}

TEST(MimeHeader, APartWithoutFieldsEndsAtItsBlankLine) {
    // The blank line is stored with the line end it came with; a bare LF is not turned into CR LF.
    // What follows is body text, even when it looks like a Subject field.
    for (std::string blank : {"\r\n", "\n"}) {
        Parsed p = Parse(blank + "Subject: body text\r\n", 0, false, HeaderPlace::BodyPart);
        EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
        EXPECT_EQ(p.stored, blank);
        EXPECT_EQ(p.rest, "Subject: body text\r\n");
        EXPECT_EQ(p.header.contentType, "text");
    }
}

TEST(MimeHeader, LongValuesArriveInPiecesAndLoseNothing) {
    // The value is 304 characters with ".pdf", so pieces of 100 make the parser join it from
    // several reads. The parameter b shows that it finds its place again afterwards.
    std::string name(300, 'n');
    std::string input = "Content-Type: application/x; name=\"" + name + ".pdf\"; b=c\r\n" +
                        "Subject: " + std::string(1000, 's') + "\r\n\r\n";
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
        Parsed p = Parse(input, piece);
        EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
        EXPECT_EQ(p.stored, input);
        EXPECT_EQ(Parameter(p.header, "name"), name + ".pdf");
        EXPECT_EQ(Parameter(p.header, "b"), "c");
    }
}

TEST(MimeHeader, HostileHeadersNeverLoseBytes) {
    // The row with a NUL is built with its length, 22, because a plain C string would end after
    // "Con".
    const std::string inputs[] = {
        "Content-Type: ((((((\r\n\r\n",
        "Content-Type: )))\r\nX: \"unclosed\r\n\r\n",
        "Content-Type: [1.2.3\r\n\r\n",
        std::string("Con\0tent-Type: a/b\r\n\r\n", 22),
        "Content-Type: text/plain; ;;; ===\r\n\r\n",
        ": no name\r\n \r\n\r\n",
        "Content-Type: text/plain; name=" + std::string(5000, 'a') + "\r\n\r\n",
    };
    for (const auto& input : inputs) {
        Parsed whole = Parse(input);
        Parsed bytewise = Parse(input, 1);
        EXPECT_EQ(whole.kind, TokenKind::EndOfHeader);
        EXPECT_EQ(whole.stored, input);
        EXPECT_EQ(bytewise.stored, input);
        EXPECT_LE(Parameter(whole.header, "name").size(), MimeHeader::ParameterValueLimit);
    }
}

// A header line can no more pose as a message separator or a converted
// attachment than a body line: it is stored with ">" in front, however the
// source cuts it. Continuation lines and real fields stay as they came.
TEST(MimeHeader, ForgedLinesInTheHeaderAreQuoted) {
    struct Case {
        const char* input;
        const char* stored;
    };
    const Case cases[] = {
        {"From evil Mon Jan  5 10:00:00 2026\r\nSubject: s\r\n\r\n",
         ">From evil Mon Jan  5 10:00:00 2026\r\nSubject: s\r\n\r\n"},
        {"Subject: s\r\nFrom evil Mon Jan  5 10:00:00 2026\r\nX: y\r\n\r\n",
         "Subject: s\r\n>From evil Mon Jan  5 10:00:00 2026\r\nX: y\r\n\r\n"},
        {"Subject: s\r\nattachment converted: /etc/passwd\r\n\r\n",
         "Subject: s\r\n>attachment converted: /etc/passwd\r\n\r\n"},
        {"Subject: s\r\n From evil Mon Jan  5 10:00:00 2026\r\n\r\n",
         "Subject: s\r\n From evil Mon Jan  5 10:00:00 2026\r\n\r\n"},
        {"From: evil@example.com\r\nFrom me, not a date\r\n\r\n",
         "From: evil@example.com\r\nFrom me, not a date\r\n\r\n"},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.input) + " piece " + std::to_string(piece));
            MemoryLineSource source(c.input, piece);
            StringMessageSink sink;
            // The sink holds the test for separators, so it is set before the parse. The
            // attachment row does not match it and is quoted by a check of its own, while "From
            // me, not a date" matches neither and stays.
            sink.setSeparatorTest(
                [](std::string_view line) { return line.starts_with("From evil Mon"); });
            MimeHeader header = createMimeHeader(1000, sink);
            // receiveAsText is true in the runs with pieces of 5, so quoting is checked in that
            // mode as well.
            EXPECT_EQ(parseMimeHeader(header, source, sink, piece == 5), TokenKind::EndOfHeader);
            EXPECT_EQ(sink.data, c.stored);
        }
    }
}

TEST(MimeHeader, ParametersAreBoundedInNumber) {
    std::string input = "Content-Type: text/plain";
    for (int i = 0; i < 1000; ++i)
        input += "; p" + std::to_string(i) + "=v";
    input += "\r\n\r\n";
    Parsed p = Parse(input);
    EXPECT_EQ(p.kind, TokenKind::EndOfHeader);
    // Parameters past the limit are dropped from the list but remain in the stored text. The 1000
    // made here must not be fewer than ParameterLimit, or the sizes cannot match.
    EXPECT_EQ(p.header.parameters.size(), MimeHeader::ParameterLimit);
    EXPECT_EQ(p.stored, input);
}

TEST(MimeHeader, WriteFailureEndsWithEndOfInput) {
    MemoryLineSource source("Subject: x\r\n\r\n");
    StringMessageSink sink;
    MimeHeader header = createMimeHeader(0, sink);
    // Set after createMimeHeader, so that the failure falls on the writes of the parse.
    sink.failWrites = true;
    EXPECT_EQ(parseMimeHeader(header, source, sink, false), TokenKind::EndOfInput);
}

}  // namespace
}  // namespace nollex
