#pragma once
// Plain text files as the text windows edit them: read whole (no size
// limit), shown as UTF-8 with '\n' between lines, and written back in the
// form they came in — the same line ends, the same last line with or
// without its end, and for a file that is not UTF-8 the same Windows-1252
// bytes. Also the text transforms of Save As and the Edit menu.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

// How a file's bytes map to the text shown.
struct TextForm {
    // The file is valid UTF-8; otherwise every byte is a Windows-1252 character.
    bool utf8 = true;
    // The end of each line in the file ("\r\n" or "\n"), in order.
    std::vector<std::string> lineEnds;
    // For lines beyond the original ones: the file's first line end, or CR LF.
    std::string newLineEnd = "\r\n";
};

struct DecodedText {
    std::string text;  // UTF-8, lines separated by '\n' (no CR)
    TextForm form;
};

// Every byte sequence decodes, and encodes back to the same bytes.
[[nodiscard]] DecodedText DecodeText(std::string_view bytes);
// Line k of `text` gets the file's k-th line end; the last piece (after the
// last '\n') gets none. In a Windows-1252 file a character that table lacks
// is written as UTF-8.
[[nodiscard]] std::string EncodeText(std::string_view text, const TextForm& form);

// The whole file; none after the file layer has reported the failure.
[[nodiscard]] std::optional<std::string> ReadTextFile(const std::string& path);
// Replaces the file through a temporary file in its directory (fsync,
// rename); a symbolic link is followed, so the file it names is replaced,
// not the link. 1, or -1 after the failure was reported.
[[nodiscard]] int WriteTextFile(const std::string& path, std::string_view bytes);

// Breaks lines of 80 characters or more (see the implementation for the
// rule); every line of the result ends in CR LF.
[[nodiscard]] std::string WrapText(std::string_view text);
// Guess Paragraphs: joins lines that look like the pieces of one paragraph.
void UnwrapText(std::string& text);
// Deletes the characters a file name may not hold on common systems.
void StripFileNameCharacters(std::string& text);

}  // namespace nollex
