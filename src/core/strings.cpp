#include "core/strings.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nollex {

namespace {

struct Entry {
    std::uint16_t id;
    std::string_view text;
};

constexpr Entry kStrings[] = {
#define NOLLEX_STRING(id, name, text) {id, text},
#include "core/strings.def"
#undef NOLLEX_STRING
};

constexpr Entry kSettingKeys[] = {
#define NOLLEX_SETTING(id, name, key, defaultValue) {id, key},
#include "core/settings.def"
#undef NOLLEX_SETTING
};

template <std::size_t N>
constexpr bool SortedById(const Entry (&entries)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (entries[i - 1].id >= entries[i].id) return false;
    }
    return true;
}
static_assert(SortedById(kStrings), "strings.def must be in ascending id order, each id once");
static_assert(SortedById(kSettingKeys), "settings.def must be in ascending id order, each id once");

// Scanning a mailbox asks for table texts (weekday and month names, date
// formats, header names) several times per message, so the ids below the
// settings get a direct index: position + 1 in kStrings, 0 for none.
constexpr std::array<std::uint16_t, FirstSettingId> BuildStringIndex() {
    std::array<std::uint16_t, FirstSettingId> index{};
    for (std::size_t i = 0; i < std::size(kStrings) && kStrings[i].id < FirstSettingId; ++i) {
        index[kStrings[i].id] = static_cast<std::uint16_t>(i + 1);
    }
    return index;
}
static_assert(std::size(kStrings) < 0xFFFF, "the direct index holds 16-bit positions");
constexpr std::array<std::uint16_t, FirstSettingId> kStringIndex = BuildStringIndex();

template <std::size_t N>
std::string_view Lookup(const Entry (&entries)[N], std::uint16_t id) {
    auto it = std::lower_bound(std::begin(entries), std::end(entries), id,
                               [](const Entry& e, std::uint16_t wanted) { return e.id < wanted; });
    if (it != std::end(entries) && it->id == id) return it->text;
    return {};
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool Equal(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ignoreCase ? LowerAscii(a[i]) != LowerAscii(b[i]) : a[i] != b[i]) return false;
    }
    return true;
}

// The comparison rules shared by CompareWithString and FindStringIndex.
bool Matches(std::string_view candidate, std::string_view text, int n, bool ignoreCase) {
    if (n < 0) return Equal(candidate, text, ignoreCase);
    if (n == 0) return text.size() >= candidate.size() &&
                       Equal(candidate, text.substr(0, candidate.size()), ignoreCase);
    // Like strncmp: the first n characters, where a shorter text ends early.
    std::size_t limit = static_cast<std::size_t>(n);
    std::string_view a = candidate.substr(0, std::min(limit, candidate.size()));
    std::string_view b = text.substr(0, std::min(limit, text.size()));
    return Equal(a, b, ignoreCase);
}

int FindIndex(std::uint16_t first, std::uint16_t last, std::optional<std::string_view> text,
              int n, bool ignoreCase) {
    if (!text) return -1;
    for (unsigned id = first; id <= last; ++id) {
        if (Matches(StringText(static_cast<std::uint16_t>(id)), *text, n, ignoreCase)) {
            return static_cast<int>(id - first);
        }
    }
    return -1;
}

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
    std::string result(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, args);
    result.resize(static_cast<std::size_t>(length));
    return result;
}

}  // namespace

std::string_view StringText(std::uint16_t id) {
    if (id < FirstSettingId) {
        std::uint16_t position = kStringIndex[id];
        return position != 0 ? kStrings[position - 1].text : std::string_view();
    }
    if (id % 100 != 0) return Lookup(kSettingKeys, id);
    return Lookup(kStrings, id);
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = VFormat(format, args);
    va_end(args);
    return result;
}

std::string FormatString(Str id, ...) {
    std::string format(StringText(Id(id)));
    va_list args;
    va_start(args, id);
    std::string result = VFormat(format.c_str(), args);
    va_end(args);
    return result;
}

int CompareWithString(std::uint16_t id, std::optional<std::string_view> text, int n) {
    return text && Matches(StringText(id), *text, n, false) ? 0 : 1;
}

int CompareWithStringNoCase(std::uint16_t id, std::optional<std::string_view> text, int n) {
    return text && Matches(StringText(id), *text, n, true) ? 0 : 1;
}

int FindStringIndex(std::uint16_t first, std::uint16_t last, std::optional<std::string_view> text,
                    int n) {
    return FindIndex(first, last, text, n, false);
}

int FindStringIndexNoCase(std::uint16_t first, std::uint16_t last,
                          std::optional<std::string_view> text, int n) {
    return FindIndex(first, last, text, n, true);
}

}  // namespace nollex
