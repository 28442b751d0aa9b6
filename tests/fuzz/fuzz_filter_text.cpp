// links: nollex_filters nollex_store nollex_message nollex_core
// The filter file reader and writer on arbitrary bytes: reading never
// fails, and once the rules have been written, reading and writing them
// again changes nothing (a save followed by a load loses no rule).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filters/filters.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> unknown;
    std::vector<std::string> leading;
    const auto rules = nollex::ParseFilterText(bytes, &unknown, &leading);
    const std::string once = nollex::FormatFilterText(rules, leading);

    std::vector<std::string> leadingAgain;
    const auto reread = nollex::ParseFilterText(once, nullptr, &leadingAgain);
    Check(reread == rules);
    Check(leadingAgain == leading);
    Check(nollex::FormatFilterText(reread, leadingAgain) == once);
    for (const auto& rule : rules)
        (void)nollex::DeriveRuleName(rule);
    return 0;
}
