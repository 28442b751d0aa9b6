// links: nollex_store nollex_core
// Map files are outside input: whatever the bytes, every entry read from
// them names a plain file of its own directory with a known type.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/mailbox_tree.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const nollex::MapEntry& entry : nollex::ParseMapText(text)) {
        Require(!entry.name.empty());
        Require(entry.name.find(',') == std::string::npos);
        Require(!entry.file.empty() && entry.file != "." && entry.file != "..");
        Require(entry.file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
        Require(entry.type == nollex::EntryType::System ||
                entry.type == nollex::EntryType::Mailbox ||
                entry.type == nollex::EntryType::Folder);
    }
    std::string clean = nollex::CleanDisplayName(text);
    Require(clean.find_first_of(",&\r\n") == std::string::npos);
    return 0;
}
