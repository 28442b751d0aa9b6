#pragma once
// The address book as vCard files (RFC 2426 for version 3.0, RFC 6350 for
// 4.0; 2.1 cards are read too, with their quoted-printable values).
//
// Reading: lines are unfolded (a line that begins with a blank or a tab
// continues the one before), every card runs from BEGIN:VCARD to
// END:VCARD, and of each card FN, NICKNAME, EMAIL and NOTE are kept, with
// their backslash escapes undone. Other properties are skipped whatever
// their size. A file that is not a sound sequence of cards (a card without
// its END, a BEGIN inside a card, a property outside any card, a kept
// property longer than any address book needs) is refused whole, with the
// line it went wrong at, so nothing half-read reaches the nicknames.
//
// A contact becomes a nickname named by its first NICKNAME (else FN, else
// the first address's local part) made fit for a name: commas and control
// characters become blanks, runs of blanks one, at most 30 bytes. Its
// addresses are its EMAILs, one a line, with FN as the display name; its
// notes the NOTEs. A card this program wrote carries the addresses text
// exactly in X-NOLLEX-ADDRESSES (nicknames naming other nicknames have no
// other vCard form), and that text wins.
//
// Writing: version 3.0, CR LF lines folded at 75 bytes (never inside a
// UTF-8 sequence), one card per nickname.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nicknames/nicknames.h"

namespace nollex {

struct VCardContact {
    std::string formattedName;           // FN
    std::vector<std::string> nicknames;  // every NICKNAME value, in order
    std::vector<std::string> emails;     // every EMAIL, in order
    std::vector<std::string> notes;      // every NOTE, in order
    std::optional<std::string> addresses;
    int line = 0;  // of its BEGIN:VCARD
};

enum class VCardProblem {
    None,
    MissingEnd,    // the file ends inside a card
    NestedBegin,   // BEGIN:VCARD inside a card
    UnmatchedEnd,  // END:VCARD outside a card
    OutsideCard,   // a property line outside any card
    NoColon,       // a line inside a card that is no property
    LineTooLong,   // a kept property longer than VCardValueLimit
};

// Bytes a kept property's value may have, escapes undone; longer ones are
// refused.
constexpr std::size_t VCardValueLimit = 1 << 20;

struct VCardParse {
    std::vector<VCardContact> contacts;
    VCardProblem problem = VCardProblem::None;
    int line = 0;  // where the problem was found (1-based)
};
[[nodiscard]] VCardParse ParseVCards(std::string_view bytes);

// A nickname made of a contact; none when it has no usable name or no
// address.
struct ContactNickname {
    std::string name;
    std::string addresses;  // CR LF between lines
    std::string notes;
};
[[nodiscard]] std::optional<ContactNickname> NicknameFromContact(const VCardContact& contact);

// The cards of the records (texts loaded), in the order given.
[[nodiscard]] std::string WriteVCards(const std::vector<NicknamePtr>& records);

// Adding the contacts of a file's bytes to a database, saved when anything
// was added. A name already taken keeps the nickname that has it.
struct VCardImport {
    int added = 0;
    int unusable = 0;                   // no name or no address
    std::vector<std::string> existing;  // names skipped because they were taken
};
// 1, or -1 after a message naming `fileName` (the file refused, or the
// nicknames could not be saved).
[[nodiscard]] int ImportVCards(NicknameDatabase& database, std::string_view bytes,
                               std::string_view fileName, VCardImport& report);
// The same from a file (at most VCardFileLimit bytes).
constexpr std::int64_t VCardFileLimit = std::int64_t{64} << 20;
[[nodiscard]] int ImportVCardFile(NicknameDatabase& database, const std::string& path,
                                  VCardImport& report);
// Every nickname into a vCard file, written through a temporary file: the
// number written, or -1 after a message.
[[nodiscard]] int ExportVCards(NicknameDatabase& database, const std::vector<NicknamePtr>& order,
                               const std::string& path);

}  // namespace nollex
