#pragma once
// The string table: every text the program shows or speaks, addressed by number.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace nollex {

enum class Str : std::uint16_t {
#define NOLLEX_STRING(id, name, text) name = id,
#define NOLLEX_MENU(id, name, command, text) name = id,
#include "core/strings.def"
#undef NOLLEX_MENU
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

inline constexpr std::uint16_t Id(Str s) {
    return static_cast<std::uint16_t>(s);
}

// ---------------------------------------------------------------------------
// Formatting table texts. The table's formats use printf's notation, of which
// the formatter handles the flags "-+ #0", a width and a precision in digits,
// the length letters h, l, ll, z, j and t (which change nothing: every value
// is printed whole), and the conversions d, i, u, x, X, o, c, s and %%.
// Arguments are typed: integers (and char, which %c also takes) for the
// numeric conversions, std::string, std::string_view or const char* for %s.
// FormatString checks the conversions of the table text against its
// arguments when the program is compiled.

enum class FormatArgKind : std::uint8_t { Integer, Character, Text };

struct FormatArg {
    FormatArgKind kind = FormatArgKind::Integer;
    bool negative = false;         // an Integer or Character below zero
    unsigned long long value = 0;  // magnitude when negative, else the value
    std::string_view text;         // a Text
};

namespace format_detail {

struct TableEntry {
    std::uint16_t id;
    std::string_view text;
};

inline constexpr TableEntry kTable[] = {
#define NOLLEX_STRING(id, name, text) {id, text},
#define NOLLEX_MENU(id, name, command, text) {id, text},
#include "core/strings.def"
#undef NOLLEX_MENU
#undef NOLLEX_STRING
};

constexpr std::string_view TableText(Str id) {
    std::size_t low = 0, high = std::size(kTable);
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (kTable[middle].id < Id(id))
            low = middle + 1;
        else
            high = middle;
    }
    return low < std::size(kTable) && kTable[low].id == Id(id) ? kTable[low].text
                                                               : std::string_view();
}

template <class T>
constexpr FormatArgKind KindOf() {
    using U = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_same_v<U, char>) {
        return FormatArgKind::Character;
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                         std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return FormatArgKind::Text;
    } else {
        static_assert(std::is_integral_v<U> && !std::is_same_v<U, bool>,
                      "a table format takes integers, char and strings only");
        return FormatArgKind::Integer;
    }
}

template <class T>
FormatArg MakeArg(const T& value) {
    constexpr FormatArgKind kind = KindOf<T>();
    FormatArg arg;
    arg.kind = kind;
    if constexpr (kind == FormatArgKind::Text) {
        if constexpr (std::is_array_v<T>) {
            arg.text = std::string_view(value);
        } else if constexpr (std::is_pointer_v<T>) {
            arg.text = value != nullptr ? std::string_view(value) : std::string_view("(null)");
        } else {
            arg.text = value;
        }
    } else {
        if (value < 0) {
            arg.negative = true;
            // The magnitude, computed so that the most negative value does not overflow.
            arg.value = static_cast<unsigned long long>(-(value + 1)) + 1;
        } else {
            arg.value = static_cast<unsigned long long>(value);
        }
    }
    return arg;
}

// Reached only in a constant evaluation whose format does not fit its
// arguments, so that the compiler names it in the error.
void FormatArgumentsDoNotMatchTheTableText();

}  // namespace format_detail

// Why `format` cannot be formatted with arguments of these kinds (a
// conversion the formatter does not handle, too few or too many arguments, a
// string for a number), or the empty text when it can.
constexpr std::string_view CheckFormat(std::string_view format,
                                       std::span<const FormatArgKind> kinds);

// Formats with typed arguments. A mismatch (only possible through the
// unchecked entry points) never reads past the arguments: a missing argument
// prints nothing, a number given for %s prints as a number, a string given for
// a number prints as the string.
[[nodiscard]] std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

// A table id whose text's conversions have been checked, at compile time,
// against the argument types Args.
template <class... Args>
struct CheckedFormat {
    template <class Id>
    requires std::is_same_v<Id, Str>
    consteval CheckedFormat(Id checkedId) : id(checkedId) {
        constexpr FormatArgKind kinds[sizeof...(Args) + 1] = {format_detail::KindOf<Args>()...,
                                                              FormatArgKind::Integer};
        if (!CheckFormat(format_detail::TableText(checkedId),
                         std::span<const FormatArgKind>(kinds, sizeof...(Args)))
                 .empty()) {
            format_detail::FormatArgumentsDoNotMatchTheTableText();
        }
    }
    Str id;
};

// The table text of `id` formatted with `args`, checked when compiled.
template <class... Args>
[[nodiscard]] std::string FormatString(CheckedFormat<std::type_identity_t<Args>...> format,
                                       const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {format_detail::MakeArg(args)..., FormatArg{}};
    return FormatArgs(format_detail::TableText(format.id),
                      std::span<const FormatArg>(list, sizeof...(Args)));
}

// The same for an id chosen while the program runs; see FormatArgs for a
// text that does not fit its arguments.
template <class... Args>
[[nodiscard]] std::string FormatChosenString(Str id, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {format_detail::MakeArg(args)..., FormatArg{}};
    return FormatArgs(StringText(Id(id)), std::span<const FormatArg>(list, sizeof...(Args)));
}

[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keyword comparison against table texts. n < 0: whole texts equal; n == 0:
// `text` begins with the table text; n > 0: the first n characters are equal.
// 0 means a match (like strcmp); an absent text never matches.
[[nodiscard]] int CompareWithString(std::uint16_t id, std::optional<std::string_view> text, int n);
[[nodiscard]] int CompareWithStringNoCase(std::uint16_t id, std::optional<std::string_view> text,
                                          int n);
// The offset (id - first) of the first id in [first, last] whose text matches,
// or -1. For n == 0 the text must begin with the candidate.
[[nodiscard]] int FindStringIndex(std::uint16_t first, std::uint16_t last,
                                  std::optional<std::string_view> text, int n);
[[nodiscard]] int FindStringIndexNoCase(std::uint16_t first, std::uint16_t last,
                                        std::optional<std::string_view> text, int n);

// ---------------------------------------------------------------------------

namespace format_detail {

struct Conversion {
    bool leftAlign = false, plus = false, space = false, alternate = false, zeroPad = false;
    bool wide = false;  // l, ll, z, j or t: a negative value wraps at 64 bits for u, x, o
    int width = -1, precision = -1;
    char letter = 0;  // d i u x X o c s, or '%'
};

// Parses the conversion that begins after the '%' at format[at]; returns the
// position after it, or npos when the formatter does not handle it.
constexpr std::size_t ParseConversion(std::string_view format, std::size_t at, Conversion& c) {
    std::size_t i = at;
    for (; i < format.size(); ++i) {
        char f = format[i];
        if (f == '-')
            c.leftAlign = true;
        else if (f == '+')
            c.plus = true;
        else if (f == ' ')
            c.space = true;
        else if (f == '#')
            c.alternate = true;
        else if (f == '0')
            c.zeroPad = true;
        else
            break;
    }
    auto digits = [&](int& out) {
        out = 0;
        std::size_t start = i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9' && i - start < 4) {
            out = out * 10 + (format[i] - '0');
            ++i;
        }
    };
    if (i < format.size() && format[i] >= '1' && format[i] <= '9')
        digits(c.width);
    if (i < format.size() && format[i] == '.') {
        ++i;
        digits(c.precision);
    }
    if (i < format.size() && (format[i] == 'h' || format[i] == 'l')) {
        char length = format[i++];
        c.wide = length == 'l';
        if (i < format.size() && format[i] == length)
            ++i;
    } else if (i < format.size() && (format[i] == 'z' || format[i] == 'j' || format[i] == 't')) {
        c.wide = true;
        ++i;
    }
    if (i >= format.size())
        return std::string_view::npos;
    char letter = format[i];
    switch (letter) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c':
        case 's':
            break;
        case '%':
            if (i != at)
                return std::string_view::npos;  // "%%" only, no flags
            break;
        default:
            return std::string_view::npos;
    }
    c.letter = letter;
    return i + 1;
}

}  // namespace format_detail

constexpr std::string_view CheckFormat(std::string_view format,
                                       std::span<const FormatArgKind> kinds) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        format_detail::Conversion c;
        std::size_t end = format_detail::ParseConversion(format, i + 1, c);
        if (end == std::string_view::npos)
            return "a conversion the formatter does not handle";
        i = end - 1;
        if (c.letter == '%')
            continue;
        if (next >= kinds.size())
            return "fewer arguments than conversions";
        FormatArgKind kind = kinds[next++];
        if (c.letter == 's' && kind != FormatArgKind::Text)
            return "a number given for %s";
        if (c.letter != 's' && kind == FormatArgKind::Text)
            return "a string given for a number";
        if (c.letter != 'c' && kind == FormatArgKind::Character)
            return "a char given for a number";
    }
    if (next != kinds.size())
        return "more arguments than conversions";
    return {};
}

}  // namespace nollex
