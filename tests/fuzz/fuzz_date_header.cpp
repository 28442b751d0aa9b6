// links: nollex_store nollex_core
// Dates from outside: separator lines and "Date:" values never crash, and
// every time they give fits the 4-byte field of a table of contents.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/dates.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::int64_t separator = nollex::ParseSeparator(text);
    Require(separator >= 0 && separator <= 0xFFFFFFFFll);
    std::int64_t seconds = nollex::ParseDateHeader(text);
    Require(seconds >= 0 && seconds <= 0xFFFFFFFFll);
    nollex::DateAndZone zoned = nollex::DateTextAndZone(seconds == 0 ? 86400 : seconds, text);
    Require(zoned.seconds > 0 && zoned.seconds <= 0xFFFFFFFFll);
    (void)nollex::ZoneHoursFromText(text, 0);
    return 0;
}
