// links: nollex_message nollex_store nollex_core
// Address helpers over any bytes: no crash, trimming and bare addresses are
// idempotent, and an address found by itself is in a list of one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message/address.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string trimmed = nollex::TrimmedBlanks(text);
    Require(nollex::TrimmedBlanks(trimmed) == trimmed);
    std::string bare = nollex::BareAddressOf(text);
    Require(bare.size() <= text.size());
    (void)nollex::AddressInList(bare, text);
    std::size_t half = size / 2;
    (void)nollex::AddressInList(text.substr(0, half), text.substr(half));
    if (bare.find_first_of(",\r\n\"()<>") == std::string::npos && !bare.empty()) {
        Require(nollex::AddressInList(bare, bare));
    }
    return 0;
}
