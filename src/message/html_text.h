#pragma once
// HTML mail as text, for the reading window: paragraphs and line breaks,
// list items with their bullets or numbers, quotations with "> ", links as
// "text <url>", entities as characters. Scripts, styles, the head and
// comments are dropped; nothing is fetched, images show only their alt text.
//
// The converter is a byte-at-a-time state machine: it may be fed any split
// of the input and gives the same text, its memory is bounded (a tag, an
// entity and a link's address are held up to fixed limits, longer ones are
// cut), and the output grows linearly with the input. Bytes other than
// markup pass through unchanged, so the text keeps the charset of the HTML;
// entities are written as UTF-8. Line ends in the output are CR LF.

#include <cstdint>
#include <string>
#include <string_view>

namespace nollex {

class HtmlToText {
public:
    // Appends the text of `html` (the next piece of the document) to `out`.
    void convert(std::string_view html, std::string& out);
    // Ends the document: whatever is still held (an unfinished entity, a
    // link's address) is written, and trailing blank lines go.
    void finish(std::string& out);

    // A tag or an entity is held up to these many bytes; a longer one is cut.
    static constexpr std::size_t TagLimit = 4096;
    static constexpr std::size_t EntityLimit = 32;
    // Lists and quotations are indented at most this deep.
    static constexpr int NestingLimit = 16;

private:
    enum class State {
        Text,
        TagOpen,      // after "<"
        Tag,          // inside a tag, collecting it
        TagQuoted,    // inside a quoted attribute value
        Declaration,  // "<!...>" or "<?...>"
        Comment,      // "<!-- ... -->"
        RawText,      // inside script, style or title: up to the end tag
        Entity,       // after "&"
    };

    void byte(char c, std::string& out);
    void textByte(char c, std::string& out);
    void endTag(std::string& out);
    void startElement(std::string_view name, std::string_view tag, std::string& out);
    void endElement(std::string_view name, std::string& out);
    void endEntity(char next, std::string& out);
    void emit(std::string_view text, std::string& out);
    void lineBreak(std::string& out);
    void endLink(std::string& out);
    void requestBreaks(int breaks);
    void linePrefix(std::string& out);

    State m_state = State::Text;
    std::string m_tag;     // the tag being read, without "<" and ">"
    char m_quote = 0;      // the quote of the attribute value being read
    std::string m_entity;  // the entity being read, without "&"
    std::string m_rawEnd;  // "</script" and the like while in RawText
    std::size_t m_rawMatched = 0;
    int m_commentDashes = 0;

    // Where the output stands.
    bool m_wroteAny = false;
    bool m_atLineStart = true;
    bool m_pendingSpace = false;
    int m_lineBreaks = 0;     // line ends written since the last text
    int m_pendingBreaks = 0;  // 1: a line break, 2: an empty line
    int m_suppress = 0;       // inside the head: no text
    int m_pre = 0;            // inside pre: blanks and line ends kept
    int m_quoteDepth = 0;     // blockquote
    int m_listDepth = 0;
    // Per list level: 0 for bullets, else the next number.
    std::int32_t m_listNumbers[NestingLimit + 1] = {};
    std::string m_pendingMarker;  // "* " or "3. " for the next text of a list item

    // The open link: its address and the text shown so far.
    bool m_inLink = false;
    std::string m_href;
    std::string m_linkText;
};

// The whole document at once.
[[nodiscard]] std::string HtmlToPlainText(std::string_view html);

}  // namespace nollex
