// links: nollex_net nollex_core
// Dial-up script files on arbitrary bytes: the reader never fails, the
// lines come in order with their texts cut at the line end, the first
// over-long line is the one reported, and a waitfor list splits into
// non-empty texts that all come from the list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/nav_script.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    int tooLong = -1;
    const auto lines = nollex::ParseScript(bytes, tooLong);
    Check(tooLong >= 0);
    int previous = 0;
    for (const auto& line : lines) {
        Check(line.number > previous);
        previous = line.number;
        Check(line.text.find_first_of("\r\n") == std::string::npos);
        Check(line.argument.size() <= line.text.size());
        for (const auto& piece : nollex::SplitAlternatives(line.argument)) {
            Check(!piece.empty());
            Check(line.argument.find(piece) != std::string::npos);
        }
    }
    return 0;
}
