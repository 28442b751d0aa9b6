#pragma once
// Nicknames turned into addresses, and the editing helpers of the address
// fields: completing a partly typed nickname and inserting a recipient.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nicknames/nicknames.h"

namespace nollex {

// Replaces every nickname of an address text by the addresses it stands
// for, depth first, joining every item with ", ". Items are separated by
// commas, CRs and LFs outside double quotes and parentheses. None after an
// alert: an item longer than 255 characters, a circular reference, a
// nickname whose texts could not be read (the database was rebuilt), or an
// expansion that grows past any sensible size. The result holds no line
// break. The walk keeps its own stack, so a chain of any length is safe.
[[nodiscard]] std::optional<std::string> ExpandNicknames(std::string_view text,
                                                         NicknameDatabase& database);

// Completing a prefix: how many names begin with it (A-Z folded) and the
// longest common continuation of those names after it.
struct NicknameCompletion {
    int matches = 0;
    std::string completion;
    std::string firstName;  // the first match, whole
};
[[nodiscard]] NicknameCompletion CompleteNickname(NicknameDatabase& database,
                                                  std::string_view prefix);

// Finish Nickname on one edit field: the text, the selection (from <= to;
// from == to is the caret) and whether Shift was held. The edit to make,
// if any: replace [from, to) by `text`; `beep` when several names matched
// (or none could be chosen).
struct FieldEdit {
    bool change = false;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string text;
    bool beep = false;
};
[[nodiscard]] FieldEdit FinishNicknameEdit(NicknameDatabase& database, std::string_view field,
                                           std::size_t selectionStart, std::size_t selectionEnd,
                                           bool expand);

// Whether Insert Recipient puts a comma before the name in an address field:
// looking back from the caret (the character at it included), the first
// character that is not a blank exists and is not a comma.
[[nodiscard]] bool CommaBeforeRecipient(std::string_view field, std::size_t caret);

// Make Nickname: the address texts gathered (header values, composition
// fields) joined with ", " (a text of blanks alone gets no separator), the
// user's own addresses dropped, then one address a line: every comma outside
// double quotes and parentheses becomes CR LF, and the blanks and line ends
// after it go.
[[nodiscard]] std::string AddressesForNewNickname(const std::vector<std::string>& texts);

}  // namespace nollex
