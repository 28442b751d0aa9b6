// links: nollex_message nollex_core
// HTML mail as text: the table shows what each piece of markup becomes; the
// converter must give the same text fed whole and fed a byte at a time.

#include <gtest/gtest.h>

#include <string>

#include "message/html_text.h"

namespace nollex {
namespace {

// Feeds the converter in the smallest possible pieces, so each tag, entity and comment is split at
// every position and must be carried over between calls.
std::string ByteByByte(std::string_view html) {
    HtmlToText converter;
    std::string out;
    // c lives for one pass of the loop, so the view handed over is valid only during that call.
    for (char c : html)
        converter.convert(std::string_view(&c, 1), out);
    // Ends the input; text or markup still held back by the converter is settled here.
    converter.finish(out);
    return out;
}

// One table row, used for both ways of feeding the converter.
struct HtmlCase {
    const char* name;
    std::string html;
    // Ends in a line break whenever something is shown, even if the HTML had none; empty input
    // gives empty text.
    std::string text;
};

// Rows are independent, since each conversion starts with a fresh converter. Both results are
// compared with the same literal, so a difference between the two ways of feeding points to state
// lost between calls.
TEST(HtmlToTextTest, MarkupBecomesText) {
    const HtmlCase cases[] = {
        {"paragraphs and breaks", "<p>One\r\n two</p><p>Three<br>four<br/><br>five</p>",
         "One two\r\n\r\nThree\r\nfour\r\n\r\nfive\r\n"},
        {"head, title, style and script are dropped",
         "<html><head><title>Ad</title><style>p { color: red }</style></head>"
         "<body><script type=\"text/javascript\">document.write('<p>x</p>')</script>"
         "Body</body></html>",
         "Body\r\n"},
        {"a script's end tag in another case, with blanks",
         "a<SCRIPT>if (a</b) x = '</scr';</Script >b", "ab\r\n"},
        {"comments", "a<!-- <p>hidden</p> -- still -->b<!---->c", "abc\r\n"},
        {"declarations", "<!DOCTYPE html><?xml version=\"1.0\"?>text", "text\r\n"},
        {"entities", "&lt;tag&gt; &amp; &quot;q&quot; &eacute;&#233;&#xE9; &euro;&hellip;",
         "<tag> & \"q\" \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x82\xAC\xE2\x80\xA6\r\n"},
        {"old entities without a semicolon, unknown ones as written",
         "AT&amp T &copy 2024 &bogus; &eacute &", "AT& T \xC2\xA9 2024 &bogus; &eacute &\r\n"},
        {"invalid numeric references", "&#0;&#xD800;&#1114112;&#99999999999999;&#x;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&#x;\r\n"},
        {"a non-breaking space is kept", "a&nbsp;&nbsp;b", "a  b\r\n"},
        {"blanks fold", "  a \t\r\n  b  ", "a b\r\n"},
        {"a lone < is text", "1 < 2 and 3 <4", "1 < 2 and 3 <4\r\n"},
        {"bulleted list", "<p>Items:</p><ul><li>one</li><li>two</li></ul>after",
         "Items:\r\n\r\n* one\r\n* two\r\n\r\nafter\r\n"},
        {"numbered and nested lists", "<ol start=\"7\"><li>a<ul><li>b</li></ul></li><li>c</ol>",
         "7. a\r\n  * b\r\n8. c\r\n"},
        {"quotation", "Hi<blockquote>quoted<br>more</blockquote>reply",
         "Hi\r\n\r\n> quoted\r\n> more\r\n\r\nreply\r\n"},
        {"preformatted text keeps its blanks", "<pre>  a  b\n    c</pre>d",
         "  a  b\r\n    c\r\n\r\nd\r\n"},
        {"links show their address", "See <a href=\"https://x.test/?a=1&amp;b=2\">the site</a>.",
         "See the site <https://x.test/?a=1&b=2>.\r\n"},
        {"a link that is its address says it once",
         "<a href=\"https://x.test/\">https://x.test/</a> <a href='mailto:a@b.test'>a@b.test</a>",
         "https://x.test/ a@b.test\r\n"},
        {"anchors and scripts are no addresses",
         "<a href=\"#top\">top</a> <a href=\"JavaScript:go()\">go</a> <a name=x>x</a>",
         "top go x\r\n"},
        {"a linked picture", "<a href=\"http://x.test/\"><img src=\"http://x.test/i.png\"></a>",
         "<http://x.test/>\r\n"},
        {"pictures are never fetched, only named",
         "<img src=\"http://track.test/p.gif\" width=1><img alt=\"Logo\" src=\"cid:x\">",
         "[Logo]\r\n"},
        {"a > inside a quoted attribute", "<a title=\"a>b\" href=\"u:1\">t</a>", "t <u:1>\r\n"},
        {"table cells and rows", "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>",
         "1 2\r\n3\r\n"},
        {"an unfinished tag shows nothing", "text<a href=\"x", "text\r\n"},
        {"no markup at all", "plain", "plain\r\n"},
        {"nothing", "", ""},
        {"bytes of another charset pass through", "caf\xE9 <b>\xE9t\xE9</b>",
         "caf\xE9 \xE9t\xE9\r\n"},
    };
    for (const HtmlCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HtmlToPlainText(c.html), c.text);
        EXPECT_EQ(ByteByByte(c.html), c.text);
    }
}

// Markup that never ends must not make the converter store the whole message, nor may deep nesting
// make each line longer without end.
TEST(HtmlToTextTest, HeldPiecesAreBounded) {
    // A tag, an entity and an address that never end are cut, not kept whole.
    std::string html = "<p title=\"" + std::string(1 << 20, 'x');
    // The quote and the tag stay open for over a million characters, so nothing becomes text, and
    // not even a final line break is written.
    EXPECT_EQ(HtmlToPlainText(html), "");
    std::string entity = "&" + std::string(100, 'a') + ";";
    // A name of 100 letters is too long for an entity, but the text is not lost: it comes out as
    // written.
    EXPECT_EQ(HtmlToPlainText(entity), entity + "\r\n");
    std::string href = "<a href=\"u:" + std::string(10000, 'y') + "\">t</a>";
    std::string text = HtmlToPlainText(href);
    // Uncut, the address alone would take 10,002 characters. It is shortened, while its beginning
    // and the link text remain.
    EXPECT_LT(text.size(), 2100u);
    EXPECT_TRUE(text.starts_with("t <u:yyy"));
    // Deep nesting indents only so far.
    std::string deep;
    // None of these elements is closed, so the nesting is still 1000 levels deep when x arrives.
    // Two characters of quotation mark per level alone would make 2000, far over the 200 allowed
    // below.
    for (int i = 0; i < 1000; ++i)
        deep += "<blockquote><ul><li>";
    deep += "x";
    std::string shown = HtmlToPlainText(deep);
    EXPECT_LT(shown.size(), 200u);
    // However much indentation is cut, the text itself must still arrive.
    EXPECT_TRUE(shown.ends_with("x\r\n"));
}

}  // namespace
}  // namespace nollex
