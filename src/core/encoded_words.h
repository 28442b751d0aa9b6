#pragma once
// Header texts for people: encoded words (RFC 2047) in a Subject or a
// sender's name turned into UTF-8, and UTF-8 cut to a fixed width without
// splitting a character. Charsets are converted with iconv, so any charset
// the C library knows is shown; an encoded word in a charset it does not
// know stays as it came.
//
// The stored message always keeps its raw bytes; these functions make the
// texts of summaries and of what a window shows.

#include <cstddef>
#include <string>
#include <string_view>

namespace nollex {

// Decodes every encoded word ("=?charset?B?...?=", "=?charset?Q?...?=", a
// language after "*" in the charset ignored) in `text` into UTF-8. White
// space between two adjacent encoded words is dropped, as the RFC says; folded
// line breaks become one blank. Bytes around the encoded words are kept as
// they are. Bytes a charset cannot convert become U+FFFD, control characters
// in a word become blanks.
[[nodiscard]] std::string DecodeEncodedWords(std::string_view text);

// DecodeEncodedWords, blanks trimmed at both ends, cut to at most `limit`
// bytes where no character is split: a sender or subject for one line.
[[nodiscard]] std::string ReadableHeaderText(std::string_view raw, std::size_t limit);

// `bytes` in `charset` as UTF-8; U+FFFD for what cannot be converted. False
// when the charset is unknown (`out` is then left empty).
[[nodiscard]] bool ConvertToUtf8(std::string_view bytes, std::string_view charset,
                                 std::string& out);

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence (bytes that are not UTF-8 are cut anywhere).
[[nodiscard]] std::size_t Utf8CutPoint(std::string_view text, std::size_t limit);

}  // namespace nollex
