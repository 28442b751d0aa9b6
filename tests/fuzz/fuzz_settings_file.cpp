// links: nollex_core
// The settings file reader and writer on arbitrary bytes: parsing never
// fails, a rewrite is stable, and every value written reads back as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/profile.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nollex::Profile;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Parsing and writing back: a second round changes nothing more.
    Profile profile = Profile::Parse(bytes);
    const std::string once = profile.Serialize();
    Check(Profile::Parse(once).Serialize() == once);

    // The input's first line split in three serves as section, key and value.
    const std::size_t a = bytes.find('\x01');
    const std::size_t b = a == std::string_view::npos ? a : bytes.find('\x01', a + 1);
    if (b == std::string_view::npos)
        return 0;
    const std::string section(bytes.substr(0, a));
    const std::string key(bytes.substr(a + 1, b - a - 1));
    const std::string value(bytes.substr(b + 1));
    // Names the file format can hold (the settings layer refuses others).
    if (section.empty() || section.find_first_of("]\r\n") != std::string::npos)
        return 0;
    if (key.find_first_of("=\r\n") != std::string::npos)
        return 0;
    if (!key.empty() && (key.front() == '[' || key.front() == ';'))
        return 0;
    for (std::string_view name : {std::string_view(section), std::string_view(key)}) {
        if (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' ||
                              name.back() == '\t')) {
            return 0;  // names are trimmed when read
        }
    }
    if (section.front() == ';' || section.front() == '[')
        return 0;

    Check(nollex::DecodeProfileValue(nollex::EncodeProfileValue(value)) == value);
    profile.Set(section, key, value);
    Check(profile.Get(section, key) == value);
    Profile reread = Profile::Parse(profile.Serialize());
    Check(reread.Get(section, key) == value);
    reread.Set(section, key, std::nullopt);
    Check(!reread.Get(section, key).has_value());
    reread.RemoveSection(section);
    Check(reread.Section(section).empty());
    return 0;
}
