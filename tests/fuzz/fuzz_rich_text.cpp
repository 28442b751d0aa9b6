// links: nollex_mime nollex_core
// The rich-text converter on hostile input, in both modes: converted all at
// once and in pieces, the output must be the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "mime/rich_text.h"

namespace {

std::string Convert(nollex::RichTextMode mode, std::string_view text, std::size_t chunk) {
    nollex::RichTextConverter converter(mode);
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += chunk)
        converter.convert(text.substr(i, chunk), out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto mode = (flags & 1) ? nollex::RichTextMode::Enriched : nollex::RichTextMode::RichText;
    const std::string whole = Convert(mode, text, text.size() + 1);
    if (Convert(mode, text, 1 + (flags >> 1)) != whole)
        __builtin_trap();
    return 0;
}
