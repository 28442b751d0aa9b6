#pragma once
// Text parts of type text/richtext and text/enriched, stored as plain text.
// The formatting commands ("<bold>", "</bold>", ...) are removed; "nl",
// "lt" and the end of "paragraph" become line breaks and "<", the content of
// "param" is dropped and line ends inside "nofill" pass through. Rich text
// turns every line end into a blank; enriched text turns one line end into a
// blank and a run of n line ends into n - 1.

#include <string>
#include <string_view>

namespace nollex {

enum class RichTextMode { RichText, Enriched };

// Enriched when the subtype is "enriched" in any case, otherwise rich text.
[[nodiscard]] RichTextMode richTextModeFor(std::string_view subtype);

// One per text part; the state carries over from one piece to the next, so a
// command may span lines. Fed all at once or a byte at a time, the output is
// the same.
class RichTextConverter {
public:
    explicit RichTextConverter(RichTextMode mode);
    void reset();
    // Converts the next piece of the part (normally one line with its line
    // end) and appends the plain text to `output`. The output of a piece can
    // be longer than the piece: a blank carried over from the previous line
    // end, or a command opened on an earlier line that ends here.
    void convert(std::string_view input, std::string& output);

private:
    void closeCommand(std::string& output);

    RichTextMode m_mode;
    bool m_inCommand = false;
    std::string m_command;  // at most the first 62 characters of the open command
    int m_paramDepth = 0;   // inside "param": text is dropped
    int m_nofillDepth = 0;  // inside "nofill": line ends pass through
    int m_lineEnds = 0;     // enriched: CRs since the last text character, counted up to 2
    char m_previous = 0;
    std::string m_lt, m_nl, m_paragraph, m_param, m_nofill;
};

}  // namespace nollex
