#pragma once
// The settings file format: "[Section]" lines, each followed by "key=value"
// lines. A Profile holds a whole file as its lines, so a rewrite keeps every
// line it does not change (comments, blank lines, unknown sections and keys,
// lines it cannot read) exactly as it found them.
//
// Reading rules: lines end at CR LF, LF or CR alone (files written by other
// systems' editors use each of them). Section and
// key names compare ignoring ASCII case. A key line's value has its blanks
// (spaces and tabs) trimmed at both ends, then one pair of enclosing double or
// single quotes removed, then its escapes decoded (see EncodeProfileValue).
// A key counts as absent only when there is no line for it: "key=" is present
// and empty. Lines starting with ';' are comments. When a section or key
// appears twice, the first one wins for reading and is the one rewritten.
//
// A rewrite keeps the line ends the file had (those of its first line); a new
// file, or one of a single line, is written with CR LF.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nollex {

class Profile {
public:
    Profile() = default;
    [[nodiscard]] static Profile Parse(std::string_view bytes);
    [[nodiscard]] std::string Serialize() const;

    [[nodiscard]] std::optional<std::string> Get(std::string_view section,
                                                 std::string_view key) const;
    // Replaces the key's value, or adds the key at the end of its section
    // (adding the section at the end of the file when it is missing).
    // No value removes the key's lines.
    void Set(std::string_view section, std::string_view key, std::optional<std::string_view> value);
    // Removes every "[section]" header of that name with all the lines under it.
    void RemoveSection(std::string_view section);
    // Every key=value pair of the section (all headers of that name), in file order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> Section(
        std::string_view section) const;

    [[nodiscard]] bool HasSection(std::string_view section) const;
    [[nodiscard]] bool empty() const { return m_lines.empty(); }
    // Overwrites every byte held and empties the profile: a settings file may
    // still hold an old saved password, which must not linger in memory.
    void Wipe();

private:
    enum class Kind { Section, Key, Other };
    struct Line {
        Kind kind = Kind::Other;
        std::string text;   // the line as stored, without its line end
        std::string name;   // section name or key, trimmed
        std::string value;  // the value as stored: trimmed, quotes and escapes still in
    };

    static Line Classify(std::string text, bool firstLine);
    [[nodiscard]] std::optional<std::size_t> FindKey(std::string_view section,
                                                     std::string_view key) const;

    std::vector<Line> m_lines;
    std::string m_lineEnd = "\r\n";
};

// The stored form of a value: what follows "key=".
//
// A value may hold CR and LF, which a line-based file cannot: they are written
// as the two characters "\r" and "\n". A backslash is written doubled only
// where it would otherwise be read as the start of an escape, that is when the
// next byte of the value is 'r', 'n', a backslash, CR or LF. Every other
// backslash stays single, so paths and most texts keep their familiar form and
// old files without escapes read as they always did, except that "\r", "\n"
// and "\\" in them now read as CR, LF and one backslash.
//
// The value is then enclosed in double quotes when it begins or ends with a
// blank (the reader trims blanks) or when it would itself look quoted (begins
// and ends with the same quote character, which the reader would remove).
[[nodiscard]] std::string EncodeProfileValue(std::string_view value);
// The reverse: trims blanks, removes one pair of enclosing quotes, decodes
// the escapes. Any other backslash is kept as it stands.
[[nodiscard]] std::string DecodeProfileValue(std::string_view stored);

// Overwrites the bytes of a text, then empties it.
void WipeBytes(std::string& text);

}  // namespace nollex
