/*
 * Looks up the program's texts by number, compares input with them and builds formatted output.
 * The tables are compile-time constants, and static assertions check their order and their
 * conversions, so nothing has to be initialised before the first call. StringText is the single
 * way in for the comparison and search functions: it picks the direct index or a binary search by
 * the range of the id. FormatArgs walks a format, has ParseConversion decode each '%', and passes
 * typed arguments to the Append helpers, which meet in AppendAligned for padding. FormatText takes
 * a separate path through vsnprintf.
 */
#include "core/strings.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nollex {

namespace {

using Entry = format_detail::TableEntry;
// Refers to the header's table instead of a copy, so the checks below cover the same entries that
// FormatString reads at compile time.
constexpr const auto& kStrings = format_detail::kTable;

// Setting keys by id, kept apart from kStrings; StringText chooses between the two tables.
constexpr Entry kSettingKeys[] = {
#define NOLLEX_SETTING(id, name, key, defaultValue) {id, key},
#include "core/settings.def"
#undef NOLLEX_SETTING
};

// Strictly ascending: the >= also rejects a repeated id. Lookup's binary search and the early stop
// in BuildStringIndex both depend on this order.
template <std::size_t N>
constexpr bool SortedById(const Entry (&entries)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (entries[i - 1].id >= entries[i].id)
            return false;
    }
    return true;
}
static_assert(SortedById(kStrings), "strings.def must be in ascending id order, each id once");
static_assert(SortedById(kSettingKeys), "settings.def must be in ascending id order, each id once");

// Every '%' of the table begins a conversion the formatter handles (the
// arguments are checked where each text is formatted).
constexpr bool EveryFormatParses() {
    for (const Entry& entry : kStrings) {
        std::string_view text = entry.text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%')
                continue;
            format_detail::Conversion c;
            std::size_t end = format_detail::ParseConversion(text, i + 1, c);
            if (end == std::string_view::npos)
                return false;
            // The loop's ++i then lands just after the conversion: for "%5d" at 0, end is 3, i
            // becomes 2 and the scan goes on at 3. The second '%' of "%%" is skipped the same way.
            i = end - 1;
        }
    }
    return true;
}
static_assert(EveryFormatParses(), "strings.def holds a conversion FormatArgs does not handle");

// Scanning a mailbox asks for table texts (weekday and month names, date
// formats, header names) several times per message, so the ids below the
// settings get a direct index: position + 1 in kStrings, 0 for none.
constexpr std::array<std::uint16_t, FirstSettingId> BuildStringIndex() {
    std::array<std::uint16_t, FirstSettingId> index{};
    // Stopping at the first id from FirstSettingId up keeps the write inside the array; ascending
    // order means no smaller id can follow.
    for (std::size_t i = 0; i < std::size(kStrings) && kStrings[i].id < FirstSettingId; ++i) {
        index[kStrings[i].id] = static_cast<std::uint16_t>(i + 1);
    }
    return index;
}
static_assert(std::size(kStrings) < 0xFFFF, "the direct index holds 16-bit positions");
constexpr std::array<std::uint16_t, FirstSettingId> kStringIndex = BuildStringIndex();

// Binary search for the first entry not below id. An id that falls in a gap lands on a larger one,
// hence the equality test; a miss gives the empty text.
template <std::size_t N>
std::string_view Lookup(const Entry (&entries)[N], std::uint16_t id) {
    auto it = std::lower_bound(std::begin(entries), std::end(entries), id,
                               [](const Entry& e, std::uint16_t wanted) { return e.id < wanted; });
    if (it != std::end(entries) && it->id == id)
        return it->text;
    return {};
}

// Folds A to Z and leaves other bytes alone, whatever the locale, so non-ASCII characters must
// match exactly even when case is ignored.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool Equal(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ignoreCase ? LowerAscii(a[i]) != LowerAscii(b[i]) : a[i] != b[i])
            return false;
    }
    return true;
}

// The comparison rules shared by CompareWithString and FindStringIndex.
bool Matches(std::string_view candidate, std::string_view text, int n, bool ignoreCase) {
    if (n < 0)
        return Equal(candidate, text, ignoreCase);
    // An empty candidate, which is also what an unknown id yields, is a prefix of every text and
    // so matches here.
    if (n == 0)
        return text.size() >= candidate.size() &&
               Equal(candidate, text.substr(0, candidate.size()), ignoreCase);
    // Like strncmp: the first n characters, where a shorter text ends early.
    std::size_t limit = static_cast<std::size_t>(n);
    // With "Mon" against "Monday", n = 3 compares "Mon" with "Mon" and matches; n = 4 compares
    // "Mon" with "Mond" and fails on length.
    std::string_view a = candidate.substr(0, std::min(limit, candidate.size()));
    std::string_view b = text.substr(0, std::min(limit, text.size()));
    return Equal(a, b, ignoreCase);
}

int FindIndex(std::uint16_t first, std::uint16_t last, std::optional<std::string_view> text, int n,
              bool ignoreCase) {
    if (!text)
        return -1;
    // The counter is wider than 16 bits, so a last of 65535 still ends the loop. Ids missing from
    // the table are compared as empty texts, so with n == 0 a gap in the range matches and ends
    // the search there.
    for (unsigned id = first; id <= last; ++id) {
        if (Matches(StringText(static_cast<std::uint16_t>(id)), *text, n, ignoreCase)) {
            return static_cast<int>(id - first);
        }
    }
    return -1;
}

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // a second pass.
    va_copy(copy, args);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return {};
    // length leaves out the terminating zero: 511 characters fit the buffer, 512 need the second
    // pass.
    if (static_cast<std::size_t>(length) < sizeof small)
        return std::string(small, length);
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
    // From FirstSettingId up, multiples of 100 are section names held in kStrings and the rest are
    // setting keys: 10100 goes to kStrings, 10101 to kSettingKeys.
    if (id % 100 != 0)
        return Lookup(kSettingKeys, id);
    return Lookup(kStrings, id);
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = VFormat(format, args);
    va_end(args);
    return result;
}

namespace {

// A width of -1 means none was given, and a body already as long as the width is never cut.
void Pad(std::string& out, std::size_t length, int width, char fill) {
    if (width > 0 && length < static_cast<std::size_t>(width)) {
        out.append(static_cast<std::size_t>(width) - length, fill);
    }
}

void AppendAligned(std::string& out, std::string_view body, const format_detail::Conversion& c) {
    if (c.leftAlign) {
        out += body;
        Pad(out, body.size(), c.width, ' ');
    } else {
        Pad(out, body.size(), c.width, ' ');
        out += body;
    }
}

void AppendText(std::string& out, std::string_view text, const format_detail::Conversion& c) {
    // A precision of -1 means no limit. "%-5.2s" with "abc" cuts to "ab", then adds three spaces.
    if (c.precision >= 0 && text.size() > static_cast<std::size_t>(c.precision)) {
        text = text.substr(0, static_cast<std::size_t>(c.precision));
    }
    AppendAligned(out, text, c);
}

// printf's rules for an integer conversion: the precision is the least number
// of digits, the '0' flag pads to the width unless a precision is given or
// the field is left-aligned.
void AppendInteger(std::string& out, const FormatArg& arg, const format_detail::Conversion& c) {
    bool isSigned = c.letter == 'd' || c.letter == 'i';
    unsigned long long value = arg.value;
    bool negative = arg.negative && isSigned;
    if (arg.negative && !isSigned) {
        // Like printf, which reads the bits of the value as an unsigned type.
        value = 0ULL - value;
        // Without a length letter that sets wide, -1 under %x prints ffffffff; with %lx all 64
        // bits remain, sixteen f's.
        if (!c.wide)
            value &= 0xFFFFFFFFULL;
    }
    unsigned base = c.letter == 'x' || c.letter == 'X' ? 16 : c.letter == 'o' ? 8 : 10;
    const char* digitsOf = c.letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    std::size_t count = 0;
    // Digits come out lowest first and are reversed below. Zero produces none, so the default
    // minimum of 1 supplies its "0", while an explicit precision of 0 prints no digits.
    for (unsigned long long v = value; v != 0; v /= base)
        digits[count++] = digitsOf[v % base];
    std::string body;
    std::string prefix;
    if (negative)
        prefix = "-";
    else if (isSigned && c.plus)
        prefix = "+";
    else if (isSigned && c.space)
        prefix = " ";
    if (c.alternate && value != 0 && base == 16)
        prefix += c.letter == 'X' ? "0X" : "0x";
    std::size_t minimum = c.precision >= 0 ? static_cast<std::size_t>(c.precision) : 1;
    // '#' with octal guarantees a leading zero, adding one only when the precision has not: 8
    // gives "010" for both %#o and %#.3o.
    if (c.alternate && base == 8 && minimum <= count)
        minimum = count + 1;
    if (count < minimum)
        body.append(minimum - count, '0');
    while (count > 0)
        body += digits[--count];
    // Zeros go between prefix and digits: "%05d" of -42 has a total of 3, so two zeros are
    // inserted, giving "-0042". AppendAligned then finds the width already filled.
    if (c.zeroPad && !c.leftAlign && c.precision < 0 && c.width > 0) {
        std::size_t total = prefix.size() + body.size();
        if (total < static_cast<std::size_t>(c.width)) {
            body.insert(0, static_cast<std::size_t>(c.width) - total, '0');
        }
    }
    AppendAligned(out, prefix + body, c);
}

void AppendDecimal(std::string& out, const FormatArg& arg) {
    format_detail::Conversion c;
    c.letter = 'd';
    AppendInteger(out, arg, c);
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            std::size_t end = format.find('%', i);
            if (end == std::string_view::npos)
                end = format.size();
            // Copies the whole run up to the next '%' at once.
            out.append(format.substr(i, end - i));
            i = end - 1;
            continue;
        }
        format_detail::Conversion c;
        std::size_t end = format_detail::ParseConversion(format, i + 1, c);
        if (end == std::string_view::npos) {
            // Not a conversion: the text stands as it is.
            out += '%';
            continue;
        }
        i = end - 1;
        if (c.letter == '%') {
            out += '%';
            continue;
        }
        // With no argument left the conversion prints nothing, and the literal text after it still
        // appears.
        if (next >= args.size())
            continue;
        const FormatArg& arg = args[next++];
        if (c.letter == 's') {
            if (arg.kind == FormatArgKind::Text) {
                AppendText(out, arg.text, c);
            } else {
                // The number is written plain first, so that the width and precision of %s apply
                // to its digits as to any string.
                std::string number;
                AppendDecimal(number, arg);
                AppendText(out, number, c);
            }
        } else if (arg.kind == FormatArgKind::Text) {
            AppendText(out, arg.text, c);
        } else if (c.letter == 'c') {
            // Rebuilds the two's complement bits from the magnitude: a char of -1 is stored as
            // magnitude 1 and comes back as byte 0xFF.
            unsigned long long bits = arg.negative ? 0ULL - arg.value : arg.value;
            char character = static_cast<char>(static_cast<unsigned char>(bits & 0xFF));
            AppendAligned(out, std::string_view(&character, 1), c);
        } else {
            AppendInteger(out, arg, c);
        }
    }
    return out;
}

// The result is just 0 or 1, so unlike strcmp it says nothing about order.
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
