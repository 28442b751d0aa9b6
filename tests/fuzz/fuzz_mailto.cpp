// links: nollex_message nollex_store nollex_core
// mailto: links on arbitrary bytes: no link yields a header field with a
// line break (which would add header lines), a sender or attachments.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "message/mailto.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckHeaderField(const std::optional<std::string>& field) {
    if (field)
        Check(field->find_first_of("\r\n") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto fields = nollex::ParseMailtoUrl(bytes);
    Check(fields.has_value() == nollex::IsMailtoUrl(bytes));
    if (!fields)
        return 0;
    CheckHeaderField(fields->to);
    CheckHeaderField(fields->cc);
    CheckHeaderField(fields->bcc);
    CheckHeaderField(fields->subject);
    Check(!fields->from && !fields->attachments);
    return 0;
}
