// links: nollex_message nollex_store nollex_core
// The readers of a stored message's text over any bytes: hiding header
// fields, finding the body, the declared charset, counting display lines and
// reading an attachment line. No crash; hiding only ever removes whole
// fields (so it never grows and a second pass changes nothing), and with no
// entries it removes nothing; the body start lies inside the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "message/attachment_line.h"
#include "message/reading.h"

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line names the taboo entries, the rest is the message.
    std::size_t lf = text.find('\n');
    std::string_view list = lf == std::string_view::npos ? std::string_view{} : text.substr(0, lf);
    std::string_view message = lf == std::string_view::npos ? text : text.substr(lf + 1);
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= list.size() && entries.size() < 16) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos)
            comma = list.size();
        entries.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }

    std::size_t body = nollex::BodyStart(message);
    Require(body <= message.size());
    std::string shown = nollex::HideTabooHeaders(message, entries);
    Require(shown.size() <= message.size());
    Require(nollex::HideTabooHeaders(shown, entries) == shown);
    Require(nollex::HideTabooHeaders(message, {}) == message);

    (void)nollex::DeclaredCharset(message);
    int lines = nollex::DisplayLineCount(message, static_cast<int>(size % 97));
    Require(lines >= 0);
    (void)nollex::AttachmentLinePath(message);
    return 0;
}
