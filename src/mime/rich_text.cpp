/*
 * Strips markup from a character stream, with the parser's state held in members. convert gathers
 * the characters between "<" and ">" in m_command and hands them to closeCommand, which writes
 * replacement text, moves a depth counter or drops the command. Back in convert, those counters
 * decide whether later text is dropped and how line ends are treated.
 */
#include "mime/rich_text.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/strings.h"

namespace nollex {

namespace {

// Bounds the memory an unclosed "<" can take. Characters past the limit are dropped, but the
// command still runs to its ">".
constexpr std::size_t kCommandKept = 62;

// A command matches a keyword when it equals the keyword's beginning over its
// own length, ignoring case: "p" is "param", "n" is "nofill".
bool Abbreviates(std::string_view name, std::string_view keyword) {
    if (name.size() > keyword.size())
        return false;
    return std::equal(name.begin(), name.end(), keyword.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

}  // namespace

RichTextMode richTextModeFor(std::string_view subtype) {
    return CompareWithStringNoCase(Id(Str::Enriched), subtype, -1) == 0 ? RichTextMode::Enriched
                                                                        : RichTextMode::RichText;
}

RichTextConverter::RichTextConverter(RichTextMode mode)
    : m_mode(mode),
      m_lt(GetString(Str::RichTextLt)),
      m_nl(GetString(Str::RichTextNl)),
      m_paragraph(GetString(Str::RichTextParagraph)),
      m_param(GetString(Str::RichTextParam)),
      m_nofill(GetString(Str::RichTextNofill)) {}

// The mode and keywords stay. Without this call between parts, an open command, a depth or a held
// line end would affect the next part.
void RichTextConverter::reset() {
    m_inCommand = false;
    m_command.clear();
    m_paramDepth = 0;
    m_nofillDepth = 0;
    m_lineEnds = 0;
    m_previous = 0;
}

void RichTextConverter::convert(std::string_view input, std::string& output) {
    const bool enriched = m_mode == RichTextMode::Enriched;
    for (char c : input) {
        if (m_inCommand) {
            if (c == '<' && m_command.empty()) {
                // "<<" is a literal "<".
                m_inCommand = false;
                if (m_paramDepth <= 0)
                    output.push_back('<');
            } else if (c != '>') {
                if (m_command.size() < kCommandKept)
                    m_command.push_back(c);
            } else {
                m_inCommand = false;
                closeCommand(output);
            }
        } else if (c == '<') {
            if (enriched) {
                if (m_lineEnds == 1)
                    output.push_back(' ');
                m_lineEnds = 0;
            }
            // Commands are recognised even inside "param"; otherwise its closing command would be
            // dropped as content.
            m_inCommand = true;
            m_command.clear();
        } else if (m_paramDepth > 0) {
            // The content of "param" is dropped.
        } else if (c == '\r' && m_nofillDepth <= 0) {
            if (!enriched) {
                output.push_back(' ');
            } else {
                // The first CR is only counted, since its blank waits for the next text or
                // command. With three CR LF pairs between "a" and "b" the count goes 1, 2, 2, so
                // two pairs are written and no blank.
                m_lineEnds = std::min(m_lineEnds + 1, 2);
                if (m_lineEnds >= 2)
                    output.push_back('\r');
            }
        } else if (c == '\n' && m_nofillDepth <= 0) {
            if (!enriched) {
                // The CR of a CR LF pair has already given the blank, even if it ended the
                // previous piece.
                if (m_previous != '\r')
                    output.push_back(' ');
            } else if (m_lineEnds >= 2) {
                output.push_back('\n');
            }
        } else {
            if (enriched) {
                if (m_lineEnds == 1)
                    output.push_back(' ');
                m_lineEnds = 0;
            }
            output.push_back(c);
        }
        m_previous = c;
    }
}

void RichTextConverter::closeCommand(std::string& output) {
    if (m_command.empty())
        return;  // "<>"
    const bool closing = m_command[0] == '/';
    const std::string_view name = std::string_view(m_command).substr(closing ? 1 : 0);
    // Tested before "nofill" and "paragraph", so a shared beginning such as "para" counts as
    // "param"; "parag" is the shortest form that reaches "paragraph".
    if (Abbreviates(name, m_param)) {
        m_paramDepth += closing ? -1 : 1;
        return;
    }
    if (Abbreviates(name, m_nofill)) {
        m_nofillDepth += closing ? -1 : 1;
        return;
    }
    // Nothing inside "param" reaches the output, commands included.
    if (m_paramDepth > 0)
        return;
    // "lt" and "nl" are compared as written, so only their opening forms count.
    if (Abbreviates(m_command, m_lt)) {
        output.push_back('<');
    } else if (Abbreviates(m_command, m_nl)) {
        output += "\r\n";
    } else if (Abbreviates(name, m_paragraph)) {
        if (closing)
            output += "\r\n\r\n";
    }
    // Every other command is dropped.
}

}  // namespace nollex
