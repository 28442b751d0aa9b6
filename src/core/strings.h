#pragma once
// The string table: every text the program shows or speaks, addressed by number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nollex {

enum class Str : std::uint16_t {
#define NOLLEX_STRING(id, name, text) name = id,
#include "core/strings.def"
#undef NOLLEX_STRING
};

constexpr std::uint16_t FirstSettingId = 10000;

// The raw text of a table entry, or the empty text. For ids of 10000 and up
// this is the section name (a multiple of 100) or the setting's key.
[[nodiscard]] std::string_view StringText(std::uint16_t id);

// GetString(id): the text of id. For ids of 10000 and up, without `force`,
// the current value of that setting (see settings.h); with `force`, the
// section or key name.
[[nodiscard]] std::string GetString(std::uint16_t id, bool force = false);
[[nodiscard]] inline std::string GetString(Str id) {
    return std::string(StringText(static_cast<std::uint16_t>(id)));
}

// printf-style formatting of a table text (the table's formats are C formats).
[[nodiscard]] std::string FormatString(Str id, ...);
[[nodiscard]] std::string FormatText(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Keyword comparison against table texts. n < 0: whole texts equal; n == 0:
// `text` begins with the table text; n > 0: the first n characters are equal.
// 0 means a match (like strcmp); an absent text never matches.
[[nodiscard]] int CompareWithString(std::uint16_t id, std::optional<std::string_view> text, int n);
[[nodiscard]] int CompareWithStringNoCase(std::uint16_t id, std::optional<std::string_view> text, int n);
// The offset (id - first) of the first id in [first, last] whose text matches,
// or -1. For n == 0 the text must begin with the candidate.
[[nodiscard]] int FindStringIndex(std::uint16_t first, std::uint16_t last,
                                  std::optional<std::string_view> text, int n);
[[nodiscard]] int FindStringIndexNoCase(std::uint16_t first, std::uint16_t last,
                                        std::optional<std::string_view> text, int n);

inline std::uint16_t Id(Str s) { return static_cast<std::uint16_t>(s); }

}  // namespace nollex
