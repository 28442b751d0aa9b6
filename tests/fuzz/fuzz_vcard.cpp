// links: nollex_nicknames nollex_message nollex_store nollex_core
// The vCard reader over any bytes: parsing never crashes and stays within
// its limits, every contact it keeps turns into a nickname that obeys the
// name rules, and the cards written for those nicknames read back to the
// same names, addresses and notes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "nicknames/nicknames.h"
#include "nicknames/vcard.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const VCardParse parse = ParseVCards(input);
    if (parse.problem != VCardProblem::None) {
        Require(parse.contacts.empty());
        Require(parse.line >= 1);
        return 0;
    }
    std::vector<NicknamePtr> records;
    for (const VCardContact& contact : parse.contacts) {
        Require(contact.formattedName.size() <= VCardValueLimit);
        std::optional<ContactNickname> made = NicknameFromContact(contact);
        if (!made)
            continue;
        Require(ValidNicknameName(made->name));
        Require(made->name.size() <= 30);
        Require(!made->addresses.empty());
        auto record = std::make_shared<Nickname>();
        record->name = made->name;
        record->addresses = made->addresses;
        record->notes = made->notes;
        records.push_back(record);
    }
    const std::string written = WriteVCards(records);
    const VCardParse again = ParseVCards(written);
    Require(again.problem == VCardProblem::None);
    Require(again.contacts.size() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::optional<ContactNickname> back = NicknameFromContact(again.contacts[i]);
        Require(back.has_value());
        Require(back->name == records[i]->name);
        Require(back->addresses == *records[i]->addresses);
        Require(back->notes == *records[i]->notes);
    }
    return 0;
}
