// links: nollex_core
// Typed formatting of the table's texts, checked against printf as the
// reference, and the command registry.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/commands.h"
#include "core/strings.h"

namespace nollex {
namespace {

// snprintf returns the length of the full output even when the buffer cuts it, so each expected
// text must stay under 512 bytes. Taking that length, not the first NUL, as the end keeps NUL
// bytes in the result.
std::string Printf(const char* format, auto... args) {
    char buffer[512];
    int length = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The extra empty FormatArg keeps the array valid when no arguments are given, as C++ has no
// zero-length arrays. The span's count leaves it out, so FormatArgs sees just the caller's
// arguments.
std::string Format(std::string_view format, const auto&... args) {
    const FormatArg list[] = {format_detail::MakeArg(args)..., FormatArg{}};
    return FormatArgs(format, std::span<const FormatArg>(list, sizeof...(args)));
}

// Every conversion shape the table uses (and a few neighbours), against printf.
TEST(FormatArgs, MatchesPrintfForEachConversion) {
    EXPECT_EQ(Format("%02d:%02d", 7, 45), Printf("%02d:%02d", 7, 45));
    // The precision asks for two digits and the last 00 is plain text: 1 gives "+0100", -5 gives
    // "-0500" and 0 gives "+0000".
    EXPECT_EQ(Format("%+2.2d00", 1), Printf("%+2.2d00", 1));
    EXPECT_EQ(Format("%+2.2d00", -5), Printf("%+2.2d00", -5));
    EXPECT_EQ(Format("%+2.2d00", 0), Printf("%+2.2d00", 0));
    EXPECT_EQ(Format("%4d|%-4d|%04d", 42, 42, -42), Printf("%4d|%-4d|%04d", 42, 42, -42));
    // Precision 0 prints nothing for the value 0, and the sign comes on top of the precision's
    // digits: "|007| -007".
    EXPECT_EQ(Format("%.0d|%.3d|%5.3d", 0, 7, -7), Printf("%.0d|%.3d|%5.3d", 0, 7, -7));
    EXPECT_EQ(Format("% d|%+d", 3, 3), Printf("% d|%+d", 3, 3));
    EXPECT_EQ(Format("0x%04x 0x%x %X %#x %o %#o", 0xBEEF, 255, 255, 255, 8, 8),
              Printf("0x%04x 0x%x %X %#x %o %#o", 0xBEEF, 255, 255, 255, 8, 8));
    // Without a length letter the value is cut to unsigned int before printing, so -1 gives
    // 4294967295 where int has 32 bits, even if the argument is held in a wider type.
    EXPECT_EQ(Format("%u", -1), Printf("%u", -1));
    EXPECT_EQ(Format("%x", -2), Printf("%x", -2));
    EXPECT_EQ(Format("%lu", -1L), Printf("%lu", -1L));
    // The smallest long long has no positive counterpart, so its digits cannot be had by negating
    // it as a signed value.
    EXPECT_EQ(Format("%lld|%lld", std::numeric_limits<long long>::min(),
                     std::numeric_limits<long long>::max()),
              Printf("%lld|%lld", std::numeric_limits<long long>::min(),
                     std::numeric_limits<long long>::max()));
    EXPECT_EQ(Format("%llu", std::numeric_limits<unsigned long long>::max()),
              Printf("%llu", std::numeric_limits<unsigned long long>::max()));
    EXPECT_EQ(Format("%ld/%zd", 123456789012L, std::size_t{5}),
              Printf("%ld/%zd", 123456789012L, std::size_t{5}));
    EXPECT_EQ(Format("%c %c|%3c|%-3c|", 'A', '\xe9', 'b', 'c'),
              Printf("%c %c|%3c|%-3c|", 'A', '\xe9', 'b', 'c'));
    // For texts the precision is a maximum and the width a minimum: "%-20.4s" keeps "abcd" and
    // adds 16 blanks.
    EXPECT_EQ(Format("%s|%5s|%-5s|%.2s|%0.3s|%-20.4s|", "hello", "ab", "ab", "hello", "Wednesday",
                     "abcdefgh"),
              Printf("%s|%5s|%-5s|%.2s|%0.3s|%-20.4s|", "hello", "ab", "ab", "hello", "Wednesday",
                     "abcdefgh"));
    // A std::string cannot go through printf's variable arguments, so the expected text is written
    // out.
    EXPECT_EQ(Format("100%% of %s", std::string("it")), "100% of it");
}

// Strings come as std::string, string_view or char pointers; embedded NUL
// bytes of a std::string are kept (printf would stop at them).
TEST(FormatArgs, TakesEveryStringType) {
    std::string owned("a\0b", 3);
    std::string_view view("view");
    const char* pointer = "ptr";
    const char* none = nullptr;
    // The length 19 counts the NUL inside the first text: 3 + 4 + 3 + 6 bytes and three commas. A
    // null pointer prints as "(null)".
    EXPECT_EQ(Format("%s,%s,%s,%s", owned, view, pointer, none),
              std::string("a\0b,view,ptr,(null)", 19));
    EXPECT_EQ(Format("[%-6s]", view), "[view  ]");
}

// The unchecked path never reads past its arguments.
TEST(FormatArgs, MismatchesStaySafe) {
    // A conversion left without an argument prints nothing, while the text around it stays.
    EXPECT_EQ(Format("%s and %d and %s"), " and  and ");
    // The argument's own type decides what is printed, not the letter: 42 under %s gives its
    // digits and "x" under %d gives the text.
    EXPECT_EQ(Format("%s=%d", 42, "x"), "42=x");
    EXPECT_EQ(Format("%d", 1, 2, 3), "1");
    // Unknown conversions are copied as they stand.
    EXPECT_EQ(Format("50%! %q", 1), "50%! %q");
    EXPECT_EQ(FormatChosenString(Str::WindowListItem), "& ");
}

// Each '%' conversion of the whole table, formatted with sample arguments of
// the kind it asks for, gives exactly what printf gives: the table holds no
// conversion the formatter handles differently.
TEST(FormatArgs, EveryTableFormatMatchesPrintf) {
    int formats = 0;
    for (const format_detail::TableEntry& entry : format_detail::kTable) {
        std::string_view text = entry.text;
        if (text.find('%') == std::string_view::npos)
            continue;
        // Both lists run in the order of the conversions. "%%" adds to neither, since it takes no
        // argument.
        std::vector<FormatArgKind> kinds;
        std::vector<FormatArg> args;
        std::string expected;
        // Split the text after each conversion and print each piece with its
        // own argument through snprintf.
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%')
                continue;
            format_detail::Conversion c;
            std::size_t end = format_detail::ParseConversion(text, i + 1, c);
            ASSERT_NE(end, std::string_view::npos) << entry.id << ": " << text;
            // Each piece holds the plain text before a conversion and that one conversion, so a
            // single argument is enough: "%d of %s" splits into "%d" and " of %s".
            std::string piece(text.substr(start, end - start));
            if (c.letter == 's') {
                kinds.push_back(FormatArgKind::Text);
                args.push_back(format_detail::MakeArg("Sample text, long enough to be cut"));
                expected += Printf(piece.c_str(), "Sample text, long enough to be cut");
            } else if (c.letter == 'c') {
                kinds.push_back(FormatArgKind::Character);
                args.push_back(format_detail::MakeArg('Q'));
                expected += Printf(piece.c_str(), 'Q');
            } else if (c.letter != '%') {
                // A value that fits every length of the table's conversions
                // (negative where the conversion is signed).
                bool isSigned = c.letter == 'd' || c.letter == 'i';
                long long value = isSigned ? -12345 : 12345;
                kinds.push_back(FormatArgKind::Integer);
                args.push_back(format_detail::MakeArg(value));
                // The value is passed as long long, so printf needs "ll" before the letter: "%4d"
                // becomes "%4lld".
                std::string wide = piece;
                wide.insert(wide.size() - 1, "ll");
                // Here the insertion has made "%ld" into "%llld". The search starts before the
                // added letters and stops at the last flag, digit or '%', here index 0, and the
                // rebuilt piece is "%lld".
                if (c.wide) {
                    // Drop the table's own length letters before adding ll.
                    std::size_t letters = wide.find_last_of("0123456789.-+ #%", wide.size() - 4);
                    wide = wide.substr(0, letters + 1) + "ll" + wide.back();
                }
                expected += Printf(wide.c_str(), value);
            } else {
                expected += Printf(piece.c_str());
            }
            // The loop's own increment moves i on to end, so the second sign of "%%" is not taken
            // for a new conversion.
            start = end;
            i = end - 1;
        }
        expected += std::string(text.substr(start));
        EXPECT_EQ(CheckFormat(text, kinds), "") << entry.id;
        // The whole text formatted in one call must equal the pieces printed one by one, which
        // also shows that arguments are taken in order.
        EXPECT_EQ(FormatArgs(text, args), expected) << entry.id << ": " << text;
        ++formats;
    }
    // Guards against a loop that passes because it found hardly any formats to compare.
    EXPECT_GT(formats, 100);
}

// An empty result means that the format fits the argument kinds; otherwise the result is a
// message. The check is stricter than FormatArgs, which prints mismatched arguments and ignores
// spare ones.
TEST(FormatArgs, CheckFormatNamesWhatIsWrong) {
    const FormatArgKind text[] = {FormatArgKind::Text};
    const FormatArgKind number[] = {FormatArgKind::Integer};
    const FormatArgKind character[] = {FormatArgKind::Character};
    EXPECT_EQ(CheckFormat("%s", text), "");
    EXPECT_EQ(CheckFormat("%c", character), "");
    // The rule runs one way: an integer may be printed as a character, but a character under %d is
    // refused.
    EXPECT_EQ(CheckFormat("%c", number), "");
    EXPECT_NE(CheckFormat("%d", text), "");
    EXPECT_NE(CheckFormat("%s", number), "");
    EXPECT_NE(CheckFormat("%d", character), "");
    EXPECT_NE(CheckFormat("%s %s", text), "");
    // An argument that no conversion uses is an error too, just like a missing one.
    EXPECT_NE(CheckFormat("none", text), "");
    EXPECT_NE(CheckFormat("%f", number), "");
    EXPECT_NE(CheckFormat("%*d", number), "");
    EXPECT_NE(CheckFormat("%n", number), "");
    EXPECT_NE(CheckFormat("trailing %", {}), "");
}

TEST(FormatString, FormatsTableTextsWithTypedArguments) {
    std::string title = "In";
    EXPECT_EQ(FormatString(Str::WindowListItem, 3, title), "&3 In");
    EXPECT_EQ(FormatString(Str::WindowListItem, 3, title.c_str()), "&3 In");
    EXPECT_EQ(FormatString(Str::WindowListItem, std::size_t{4}, std::string_view("Out")), "&4 Out");
}

// The handler holds a reference to the local runs, so it must be unregistered before the test
// returns; the registry keeps it between calls.
TEST(Commands, RegisterRunAndUnregister) {
    std::vector<std::pair<bool, int>> runs;
    EXPECT_FALSE(RunCommand(Command::Tile));
    RegisterCommand(Command::Tile, [&](bool shift, int value) { runs.emplace_back(shift, value); });
    EXPECT_TRUE(HasCommand(Command::Tile));
    // The result tells whether a handler was there to run, and both arguments reach it unchanged.
    EXPECT_TRUE(RunCommand(Command::Tile, true, 7));
    EXPECT_FALSE(RunCommand(Command::Cascade));
    EXPECT_EQ(runs, (std::vector<std::pair<bool, int>>{{true, 7}}));
    // Registering an empty handler removes the command, so the next run returns false.
    RegisterCommand(Command::Tile, nullptr);
    EXPECT_FALSE(RunCommand(Command::Tile));
}

// A command's number is the id of its label, so each names a table text.
TEST(Commands, EachCommandIsLabelledByItsRow) {
    EXPECT_EQ(StringText(Id(Command::CheckMail)), GetString(Str::MenuCheckMail));
    EXPECT_EQ(StringText(Id(Command::MoreWindows)), GetString(Str::MenuT0MoreWindows));
    // Compared by number, not by text, as two rows could hold the same words.
    EXPECT_EQ(Id(Command::SetPriority), Id(Str::Highest));
}

}  // namespace
}  // namespace nollex
