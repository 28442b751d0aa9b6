// links: nollex_message nollex_core
// The HTML-to-text converter over hostile input: converted all at once and
// in pieces of any size the text must be the same, and it never grows more
// than a fixed factor over the input (no entity, list or link multiplies it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message/html_text.h"

namespace {

std::string Convert(std::string_view html, std::size_t chunk) {
    nollex::HtmlToText converter;
    std::string out;
    for (std::size_t i = 0; i < html.size(); i += chunk)
        converter.convert(html.substr(i, chunk), out);
    converter.finish(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string whole = Convert(html, html.size() + 1);
    if (Convert(html, chunk) != whole)
        std::abort();
    // A list marker, a quotation prefix or a link's brackets per few bytes
    // of input: far below this bound.
    if (whole.size() > 64 * html.size() + 64)
        std::abort();
    return 0;
}
