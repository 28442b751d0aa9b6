// links: nollex_message nollex_mime nollex_store nollex_core
// HTML mail made by Python's email package, stored by the incoming decoder,
// then shown as the reading window shows it: the plain alternative alone,
// HTML as text and never as source, nothing fetched, and the stored text
// unchanged. With AlternativesAsAttachments the HTML alternative is saved
// as a file instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "message/reading.h"
#include "mime/decoder.h"
#include "support/test_env.h"

namespace nollex {
namespace {

using test::ReadWholeFile;

std::string SourceDir() {
    const char* dir = std::getenv("NOLLEX_SOURCE_DIR");
    return dir ? dir : ".";
}

bool NoSeparator(std::string_view) {
    return false;
}

class HtmlReading : public ::testing::Test {
protected:
    void SetUp() override {
        m_mail = env.dataDir() + "html/";
        std::filesystem::create_directory(m_mail);
        std::string command =
            "python3 " + SourceDir() + "/tests/message/data/make_html_mail.py " + m_mail;
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_files = env.dataDir() + "files/";
        std::filesystem::create_directory(m_files);
    }

    // The message as the mail check stores it.
    std::string stored(const std::string& name, bool alternativesAsFiles = false) {
        std::string message = ReadWholeFile(m_mail + name + ".eml");
        MemoryLineSource source(message);
        StringMessageSink sink;
        sink.setSeparatorTest(NoSeparator);
        MimeHeader header = createMimeHeader(static_cast<std::int32_t>(message.size()), sink);
        EXPECT_EQ(parseMimeHeader(header, source, sink, false), TokenKind::EndOfHeader);
        ReceiveState state;
        state.attachments.autoReceive = true;
        state.attachments.directory = m_files;
        state.attachments.alternativesAsFiles = alternativesAsFiles;
        state.messageSize = static_cast<std::int32_t>(message.size());
        EXPECT_EQ(decodeBody(header, source, sink, state), BodyResult::EndOfBody);
        return sink.data;
    }

    // What the reading window shows of it (the header lines hidden as usual).
    static std::string shown(const std::string& text) {
        std::string visible = HideTabooHeaders(text, TabooEntries());
        std::optional<std::string> readable = ReadableText(visible, DeclaredContentType(text));
        return readable ? *readable : visible;
    }

    test::TestEnvironment env;
    std::string m_mail, m_files;
};

// What the HTML page of the generator must look like as text.
void ExpectPageAsText(const std::string& text) {
    EXPECT_NE(text.find("Hello from the HTML part & more"), std::string::npos) << text;
    EXPECT_NE(text.find("* first item\r\n* second item"), std::string::npos) << text;
    EXPECT_NE(text.find("the site <https://example.org/a?x=1&y=2>"), std::string::npos) << text;
    for (const char* never : {"<p>", "<b>", "steal()", "color: red", "Offer", "pixel.gif", "&amp;"})
        EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
}

TEST_F(HtmlReading, AlternativeShowsThePlainTextOnly) {
    for (const char* name : {"alternative", "webmail", "mixed"}) {
        SCOPED_TRACE(name);
        std::string text = stored(name);
        // The decoder keeps both alternatives, one after the other.
        ASSERT_NE(text.find("text/html"), std::string::npos);
        std::string view = shown(text);
        EXPECT_NE(view.find("lain"), std::string::npos) << view;
        for (const char* never : {"<html", "<div", "HTML part", "Rich", "steal()"})
            EXPECT_EQ(view.find(never), std::string::npos) << never << " in\n" << view;
    }
    // An address in angle brackets in the plain text is no HTML.
    EXPECT_NE(shown(stored("webmail")).find("<https://example.org/plain-link>"), std::string::npos);
    // The attachment after the alternative is still named.
    EXPECT_NE(shown(stored("mixed")).find("Attachment Converted: " + m_files), std::string::npos);
}

TEST_F(HtmlReading, HtmlOnlyIsShownAsText) {
    std::string text = stored("html_only");
    std::string view = shown(text);
    ExpectPageAsText(view.substr(BodyStart(view)));
    EXPECT_NE(view.find("Subject: html only"), std::string::npos);

    std::string mixed = shown(stored("mixed_html"));
    ExpectPageAsText(mixed);
    EXPECT_NE(mixed.find("Attachment Converted: "), std::string::npos) << mixed;
}

TEST_F(HtmlReading, AlternativesCanBeSavedAsFiles) {
    std::string text = stored("alternative", true);
    EXPECT_EQ(text.find("<html>"), std::string::npos) << text;
    std::size_t line = text.find("Attachment Converted: ");
    ASSERT_NE(line, std::string::npos) << text;
    std::string path = text.substr(line + 22, text.find('\r', line) - line - 22);
    EXPECT_NE(ReadWholeFile(path).find("<html><head>"), std::string::npos);
    EXPECT_NE(shown(text).find("Hello from the plain part."), std::string::npos);

    // An HTML-only message has nothing else to show: it stays text.
    EXPECT_EQ(stored("html_only", true).find("Attachment Converted: "), std::string::npos);
}

// Stored forms other programs' HTML mail leaves (the part headers with only
// MIME fields dropped by the decoder, so the alternatives run together).
TEST(ReadableTextTest, StoredFormsWithoutPartHeaders) {
    const std::string head = "Subject: s\r\n\r\n";
    struct Case {
        const char* name;
        const char* type;
        std::string body;
        std::optional<std::string> shown;
    } cases[] = {
        {"plain text is left alone", "text/plain", "<b>x</b>\r\n", std::nullopt},
        {"no type is left alone", "", "<html>x</html>\r\n", std::nullopt},
        {"alternative: the HTML after the plain text is hidden", "multipart/alternative",
         "plain\r\n<html><body><p>x</p></body></html>", "plain\r\n"},
        {"alternative: a plain text without its last line break", "multipart/alternative",
         "plain<!DOCTYPE html><html><p>x</p></html>", "plain"},
        {"alternative: HTML alone is converted", "multipart/alternative",
         "<div dir=\"ltr\">Hi &amp; bye</div>", "Hi & bye\r\n"},
        {"alternative: addresses in brackets are no HTML", "multipart/alternative",
         "see\r\n<https://x.test/>\r\n", std::nullopt},
        {"mixed: the attachment after the hidden alternative stays", "multipart/mixed",
         "plain\r\n<html><p>x</p></html>\r\nAttachment Converted: /a/b.pdf\r\n",
         "plain\r\nAttachment Converted: /a/b.pdf\r\n"},
        {"mixed: an HTML document first is converted", "multipart/mixed",
         "<html><p>x</p></html>\r\nAttachment Converted: /a/b.pdf\r\n",
         "x\r\nAttachment Converted: /a/b.pdf\r\n"},
        {"mixed: a <div> line in a plain part is text", "multipart/mixed", "<div>\r\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> shown = ReadableText(head + c.body, c.type);
        if (!c.shown) {
            EXPECT_FALSE(shown.has_value()) << *shown;
        } else {
            ASSERT_TRUE(shown.has_value());
            EXPECT_EQ(*shown, head + *c.shown);
        }
    }
}

}  // namespace
}  // namespace nollex
