#pragma once
// Small text operations on mail addresses and address lists: trimming white
// space, reducing an address to its bare form, finding an address in a list,
// removing the user's own addresses from a list, and the user's From line.
// Addresses are plain texts here: parentheses mark comments, angle brackets
// the address proper, double quotes protect commas.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nollex {

// Removes white space (space, tab, LF, VT, FF, CR) at both ends, in place.
void TrimBlanks(std::string& text);
[[nodiscard]] std::string TrimmedBlanks(std::string_view text);

// Removes comments (nesting; an unmatched ")" stays; quotes do not protect
// parentheses), keeps only what lies between the first "<" and the first ">"
// when the "<" comes first, and trims. In place.
void BareAddress(std::string& text);
[[nodiscard]] std::string BareAddressOf(std::string_view text);

// Whether some element of the list (separated by commas, CRs and LFs outside
// double quotes and parentheses) has `address` as its bare address, ignoring
// the case of A-Z. An absent address or list gives false.
[[nodiscard]] bool AddressInList(std::optional<std::string_view> address,
                                 std::optional<std::string_view> list);

// Removes, in place, the elements of a comma-separated list that are the
// user's own addresses: those of ReturnAddress, POPAccount and the nickname
// "me". The elements kept are written back unchanged, joined by commas.
void RemoveOwnAddresses(std::string& list);

// The addresses of the nickname "me", for RemoveOwnAddresses; none when there
// is no such nickname. The nickname subsystem installs the lookup at start-up
// (this library cannot depend on it); without one there is no "me".
using OwnNicknameLookup = std::function<std::optional<std::string>()>;
void SetOwnNicknameLookup(OwnNicknameLookup lookup);

// "address (Real Name)" or the address alone, from ReturnAddress (or
// POPAccount when it is blank) and RealName; none when no address is set.
// Built on first use and kept until ForgetUserFromLine.
[[nodiscard]] std::optional<std::string> UserFromLine();
void ForgetUserFromLine();

}  // namespace nollex
