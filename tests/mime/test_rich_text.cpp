// links: nollex_mime nollex_core
// Rich text and enriched text to plain text.
#include <gtest/gtest.h>

#include "mime/rich_text.h"

namespace nollex {
namespace {

// All chunks go through one converter and append to one string, so a command or param left open at
// the end of one chunk is still open in the next. That is what the cases split across lines rely
// on.
std::string Convert(RichTextMode mode, std::initializer_list<std::string_view> lines) {
    RichTextConverter converter(mode);
    std::string out;
    for (std::string_view line : lines)
        converter.convert(line, out);
    return out;
}

// Holds views and an initializer_list, not copies. The text behind a case must outlive the table,
// and a Case should stay in the array it was initialized in.
struct Case {
    const char* what;
    std::initializer_list<std::string_view> lines;
    std::string_view expected;
};

TEST(RichText, Commands) {
    // Kept in a named string because the table stores only a view of it. A temporary here would be
    // gone before the loop runs.
    const std::string longCommand = "a<" + std::string(5000, 'x') + ">b";
    // Names match as a whole or by a fixed short form: "p" and "para" act as param, "parag" as
    // paragraph, while "nlx" is an unknown command and vanishes. Inside param even "<nl>" and "<<"
    // give nothing until the closing command.
    const Case cases[] = {
        {"nl breaks the line", {"one<nl>two"}, "one\r\ntwo"},
        {"lt is a <", {"one<lt>two"}, "one<two"},
        {"bold disappears", {"a <bold>word</bold> b"}, "a word b"},
        {"<< is a <", {"a<<b"}, "a<b"},
        {"<> is nothing", {"a<>b"}, "ab"},
        {"the closing lt and nl are nothing", {"a</lt></nl>b"}, "ab"},
        {"paragraph ends with two line breaks",
         {"<paragraph>one</paragraph>two"},
         "one\r\n\r\ntwo"},
        {"p is param", {"<p>hidden</p>shown"}, "shown"},
        {"n is nofill", {"<n>a\r\n", "b</n>"}, "a\r\nb"},
        {"names are compared ignoring case", {"<NL><Lt><PARAM>x</Param>"}, "\r\n<"},
        {"parag is paragraph, para is param", {"</parag>x<para>y</para>"}, "\r\n\r\nx"},
        {"a name longer than a keyword is another command", {"<nlx>a<ltt>b"}, "ab"},
        {"a very long command is dropped", {longCommand}, "ab"},
        {"param is dropped across lines, commands inside it too",
         {"<param>\r\n", "hidden<nl><lt><<\r\n", "</param>shown"},
         "shown"},
        {"a command may span lines", {"one<n", "l>two"}, "one\r\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Convert(RichTextMode::RichText, c.lines), c.expected);
    }
}

TEST(RichText, EveryLineEndIsABlank) {
    EXPECT_EQ(Convert(RichTextMode::RichText, {"line one\r\n", "line two\r\n"}),
              "line one line two ");
    // CR LF, a lone LF and a lone CR each count as one line end and give one blank.
    EXPECT_EQ(Convert(RichTextMode::RichText, {"a\n", "b\r", "c"}), "a b c");
    // The empty line adds its own blank, so two line ends give two. Enriched text would give a
    // line break here instead.
    EXPECT_EQ(Convert(RichTextMode::RichText, {"a\r\n", "\r\n", "b"}), "a  b");
}

TEST(EnrichedText, LineEnds) {
    // A run of n line ends gives n - 1 line breaks, and a single one gives a blank: three in a row
    // give "\r\n\r\n". The converter must therefore see what follows a line end before it can
    // write anything for it. Inside nofill the line ends pass through as they are.
    const Case cases[] = {
        {"one line end is a blank", {"a\r\n", "b"}, "a b"},
        {"two line ends keep one", {"a\r\n", "\r\n", "b"}, "a\r\nb"},
        {"three keep two", {"a\r\n", "\r\n", "\r\n", "b"}, "a\r\n\r\nb"},
        {"the blank comes before a command too", {"a\r\n", "<bold>b</bold>"}, "a b"},
        {"nofill keeps every line end", {"<nofill>a\r\n", "b\r\n", "</nofill>c"}, "a\r\nb\r\nc"},
        {"commands work as in rich text", {"x<lt>y<<z<nl>"}, "x<y<z\r\n"},
        {"param is dropped", {"<param>red</param>text"}, "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Convert(RichTextMode::Enriched, c.lines), c.expected);
    }
}

TEST(RichText, ResetForgetsAnOpenCommand) {
    RichTextConverter converter(RichTextMode::Enriched);
    std::string out;
    // Leaves param open on purpose. If reset kept that state, the "b" converted next would be
    // dropped as part of the parameter and the output would be empty.
    converter.convert("<param>a\r\n", out);
    converter.reset();
    converter.convert("b", out);
    EXPECT_EQ(out, "b");
}

TEST(RichText, TheSubtypeChoosesTheMode) {
    EXPECT_EQ(richTextModeFor("enriched"), RichTextMode::Enriched);
    EXPECT_EQ(richTextModeFor("Enriched"), RichTextMode::Enriched);
    EXPECT_EQ(richTextModeFor("richtext"), RichTextMode::RichText);
    // The whole subtype is compared, ignoring case, so a mere prefix of "enriched" does not select
    // the mode. Other subtypes, the empty one included, fall back to rich text.
    EXPECT_EQ(richTextModeFor("enrich"), RichTextMode::RichText);
    EXPECT_EQ(richTextModeFor(""), RichTextMode::RichText);
}

}  // namespace
}  // namespace nollex
