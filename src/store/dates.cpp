#include "store/dates.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"
#include "store/summary.h"

namespace nollex {

namespace {

constexpr std::int64_t kLargestStoredSeconds = 0xFFFFFFFFll;  // 4 unsigned bytes in a toc

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// One value read by Scan: a number for %d, a word for %Ns (a view into the
// scanned text).
struct Scanned {
    int number = 0;
    std::string_view word;
};

// The table's date formats have at most seven conversions; Scan reads no
// more than this many, so a rebuild parses its dates without allocating.
constexpr std::size_t MaxConversions = 8;
using ScannedValues = std::array<Scanned, MaxConversions>;

// Reads a signed decimal number like strtol, saturating at the int range
// (sscanf's behaviour on overflow is undefined; a saturated value then fails
// the later range checks instead of wrapping).
bool ReadNumber(std::string_view text, std::size_t& pos, int& value) {
    std::size_t p = pos;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    if (p >= text.size() || !IsDigit(text[p]))
        return false;
    long long magnitude = 0;
    while (p < text.size() && IsDigit(text[p])) {
        if (magnitude <= INT_MAX)
            magnitude = magnitude * 10 + (text[p] - '0');
        ++p;
    }
    if (negative)
        magnitude = -magnitude;
    if (magnitude > INT_MAX)
        magnitude = INT_MAX;
    if (magnitude < INT_MIN)
        magnitude = INT_MIN;
    value = static_cast<int>(magnitude);
    pos = p;
    return true;
}

// A small sscanf over the table's date formats: "%d", "%Ns", white space
// (matching any run of white space, also none) and literal characters. Returns
// how many conversions were read before the first mismatch, as sscanf does.
int Scan(std::string_view text, std::string_view format, ScannedValues& values) {
    std::size_t count = 0;
    std::size_t pos = 0;
    for (std::size_t f = 0; f < format.size() && count < values.size(); ++f) {
        char c = format[f];
        if (IsSpace(c)) {
            while (pos < text.size() && IsSpace(text[pos]))
                ++pos;
            continue;
        }
        if (c != '%') {
            if (pos >= text.size() || text[pos] != c)
                break;
            ++pos;
            continue;
        }
        std::size_t width = 0;
        while (f + 1 < format.size() && IsDigit(format[f + 1])) {
            width = width * 10 + static_cast<std::size_t>(format[++f] - '0');
        }
        if (f + 1 >= format.size())
            break;
        char conversion = format[++f];
        while (pos < text.size() && IsSpace(text[pos]))
            ++pos;
        Scanned& value = values[count];
        value = Scanned();
        if (conversion == 'd') {
            if (!ReadNumber(text, pos, value.number))
                break;
        } else if (conversion == 's') {
            std::size_t start = pos;
            while (pos < text.size() && !IsSpace(text[pos]) &&
                   (width == 0 || pos - start < width)) {
                ++pos;
            }
            if (pos == start)
                break;
            value.word = text.substr(start, pos - start);
        } else {
            break;
        }
        ++count;
    }
    return static_cast<int>(count);
}

// The English month and weekday names, read from the table once: a rebuild
// looks them up for every separator line and every Date: line.
const std::array<std::string_view, 12>& MonthNames() {
    static const std::array<std::string_view, 12> names = [] {
        std::array<std::string_view, 12> texts;
        for (int month = 0; month < 12; ++month)
            texts[static_cast<std::size_t>(month)] = EnglishMonth(month);
        return texts;
    }();
    return names;
}

const std::array<std::string_view, 7>& WeekdayNames() {
    static const std::array<std::string_view, 7> names = [] {
        std::array<std::string_view, 7> texts;
        for (int day = 0; day < 7; ++day)
            texts[static_cast<std::size_t>(day)] = EnglishWeekday(day);
        return texts;
    }();
    return names;
}

// The index 0-11 of the month whose first three letters equal `text`, or -1.
int MonthIndex(std::string_view text) {
    const std::array<std::string_view, 12>& names = MonthNames();
    for (int month = 0; month < 12; ++month) {
        if (EqualNoCase(names[static_cast<std::size_t>(month)], text))
            return month;
    }
    return -1;
}

// Days from 1970-01-01 to the first day of a month (1-12) of the proleptic
// Gregorian calendar, for any year.
std::int64_t DaysToMonth(std::int64_t year, int month) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The civil date of a day counted from 1970-01-01, proleptic Gregorian: the
// inverse of DaysToMonth.
struct CivilDate {
    std::int64_t year;
    int month;  // 1-12
    int day;    // 1-31
};
CivilDate CivilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return quotient - (value % divisor < 0 ? 1 : 0);
}

// The fields of a moment in the local zone that the dates here use.
struct LocalTime {
    std::int64_t year = 0;  // e.g. 1994
    int month = 0;          // 0-11
    int monthDay = 0;       // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    long offset = 0;  // seconds east of UTC
};

// The local fields of `time` from its offset, by calendar arithmetic.
LocalTime LocalTimeAtOffset(std::time_t time, long offset) {
    const std::int64_t local = static_cast<std::int64_t>(time) + offset;
    const std::int64_t days = FloorDivide(local, 86400);
    const auto secondOfDay = static_cast<int>(local - days * 86400);
    const CivilDate date = CivilFromDays(days);
    LocalTime fields;
    fields.year = date.year;
    fields.month = date.month - 1;
    fields.monthDay = date.day;
    fields.hour = secondOfDay / 3600;
    fields.minute = secondOfDay / 60 % 60;
    fields.second = secondOfDay % 60;
    fields.offset = offset;
    return fields;
}

bool SystemLocalTime(std::time_t time, LocalTime& fields) {
    std::tm local{};
    if (!localtime_r(&time, &local))
        return false;
    fields.year = static_cast<std::int64_t>(local.tm_year) + 1900;
    fields.month = local.tm_mon;
    fields.monthDay = local.tm_mday;
    fields.hour = local.tm_hour;
    fields.minute = local.tm_min;
    fields.second = local.tm_sec;
    fields.offset = local.tm_gmtoff;
    return true;
}

// While a LocalTimeCache scope lives, the offset of every UTC day asked
// about is remembered, so that a rebuild, which converts a few times per
// message and meets the same days again and again, asks the system once per
// day instead of five times per message.
//
// A day is remembered only when the system gives the same offset at its
// first and at its last second and the arithmetic above gives the system's
// own fields at both: a day with a change of offset in it, or a zone whose
// clock counts leap seconds, is asked about moment by moment as without the
// cache. That rests on one property of the zone rules, that no zone changes
// its offset and changes it back within a single day.
struct DayOffset {
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    long offset = 0;
    bool uniform = false;
};

struct LocalTimeCacheState {
    int depth = 0;
    std::array<DayOffset, 2048> days{};  // by day number, modulo the size
};

LocalTimeCacheState& CacheState() {
    static LocalTimeCacheState state;
    return state;
}

bool Matches(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.monthDay == b.monthDay && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.offset == b.offset;
}

const DayOffset& OffsetOfDay(std::int64_t day) {
    LocalTimeCacheState& state = CacheState();
    DayOffset& entry = state.days[static_cast<std::size_t>(day) % state.days.size()];
    if (entry.day == day)
        return entry;
    entry.day = day;
    entry.uniform = false;
    const std::int64_t first = day * 86400;
    const std::int64_t last = first + 86399;
    LocalTime atFirst;
    LocalTime atLast;
    if (!SystemLocalTime(static_cast<std::time_t>(first), atFirst) ||
        !SystemLocalTime(static_cast<std::time_t>(last), atLast)) {
        return entry;
    }
    entry.offset = atFirst.offset;
    entry.uniform =
        atFirst.offset == atLast.offset &&
        Matches(atFirst, LocalTimeAtOffset(static_cast<std::time_t>(first), atFirst.offset)) &&
        Matches(atLast, LocalTimeAtOffset(static_cast<std::time_t>(last), atFirst.offset));
    return entry;
}

// The remembered offset of the day of `time`, when a scope lives and the
// day has one offset throughout.
const DayOffset* CachedDay(std::time_t time) {
    // (Far outside what a table of contents holds, the system is asked.)
    constexpr std::int64_t kCachedRange = std::int64_t{1} << 40;
    if (CacheState().depth == 0 || time <= -kCachedRange || time >= kCachedRange)
        return nullptr;
    const DayOffset& entry = OffsetOfDay(FloorDivide(static_cast<std::int64_t>(time), 86400));
    return entry.uniform ? &entry : nullptr;
}

// localtime_r, through the cache while a scope lives.
bool LocalTimeOf(std::time_t time, LocalTime& fields) {
    if (const DayOffset* day = CachedDay(time)) {
        fields = LocalTimeAtOffset(time, day->offset);
        return true;
    }
    return SystemLocalTime(time, fields);
}

// Only the offset east of UTC at `time`.
bool LocalOffsetOf(std::time_t time, long& offset) {
    if (const DayOffset* day = CachedDay(time)) {
        offset = day->offset;
        return true;
    }
    LocalTime fields;
    if (!SystemLocalTime(time, fields))
        return false;
    offset = fields.offset;
    return true;
}

// A wall-clock time (its fields added up as if it were UTC) as seconds,
// with the zone's offset (and its daylight saving) at that moment. Like
// mktime, but mktime asks the system to re-read its zone (a stat of
// /etc/localtime) on every call, which a rebuild calls twice per message;
// localtime_r reads it once.
std::time_t LocalToSeconds(std::time_t wall) {
    std::time_t guess = wall;
    for (int round = 0; round < 2; ++round) {
        long offset = 0;
        if (!LocalOffsetOf(guess, offset))
            return -1;
        guess = wall - offset;
    }
    return guess;
}

// The common date completion: month name, year rules, local-time conversion.
std::int64_t CompleteDate(std::string_view monthText, int day, int year, int hours, int minutes,
                          int seconds) {
    // A zone moves a time by less than two days; a wall-clock time further
    // than that outside what a table of contents holds cannot give a
    // storable time, whatever the zone, and needs no conversion.
    constexpr std::int64_t kTwoDays = 2 * 86400;
    int month = MonthIndex(monthText);
    if (month < 0)
        return 0;
    // 00-69 mean 2000-2069 and 70-99 mean 1970-1999; a four-digit year
    // (1900 included, which would otherwise mean the year 3800) is reduced
    // to years since 1900.
    if (year < 70) {
        year += 100;
    } else if (year >= 1900) {
        year -= 1900;
    }
    // The fields added up as timegm does, out-of-range values included (it
    // costs more than the rest of the date's parsing).
    std::int64_t wall =
        (DaysToMonth(1900 + static_cast<std::int64_t>(year), month + 1) + day - 1) * 86400 +
        static_cast<std::int64_t>(hours) * 3600 + static_cast<std::int64_t>(minutes) * 60 + seconds;
    // (-1 is also what timegm reports a failure with.)
    if (wall < -kTwoDays || wall > kLargestStoredSeconds + kTwoDays || wall == -1)
        return 0;
    std::time_t result = LocalToSeconds(static_cast<std::time_t>(wall));
    if (result <= 0 || static_cast<std::int64_t>(result) > kLargestStoredSeconds)
        return 0;
    return static_cast<std::int64_t>(result);
}

bool IsWeekdayAbbreviation(std::string_view text) {
    for (std::string_view name : WeekdayNames()) {
        if (EqualNoCase(name, text))
            return true;
    }
    return false;
}

// Removes every parenthesised comment (nesting counted; an unmatched ")"
// stays), keeps only what lies between "<" and a later ">" when both are
// there, and trims blanks at both ends. The result views `line`, or
// `storage` when there were comments to take out (most lines have none, and
// a rebuild strips one line per message).
std::string_view StripDateLine(std::string_view line, std::string& storage) {
    std::string_view text = line;
    if (line.find('(') != std::string_view::npos) {
        storage.clear();
        int depth = 0;
        for (char c : line) {
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (depth == 0) {
                storage += c;
            }
        }
        text = storage;
    }
    std::size_t open = text.find('<');
    if (open != std::string_view::npos) {
        std::size_t close = text.find('>', open + 1);
        if (close != std::string_view::npos)
            text = text.substr(open + 1, close - open - 1);
    }
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first]))
        ++first;
    std::size_t last = text.size();
    while (last > first && IsSpace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Like atoi on the zone's digits: a sign and decimal digits, 0 when none.
long long ZoneNumber(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos]))
        ++pos;
    int value = 0;
    return ReadNumber(text, pos, value) ? value : 0;
}

// --- Regional format -------------------------------------------------------

std::optional<RegionalFormat> g_regional;

// Replaces the composite conversions of a strftime format by their parts.
std::string ExpandComposites(std::string_view format, std::string_view timeAmPm) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        char c = format[i + 1];
        if (c == 'r') {
            out += timeAmPm.empty() ? std::string_view("%I:%M:%S %p") : timeAmPm;
        } else if (c == 'T') {
            out += "%H:%M:%S";
        } else if (c == 'R') {
            out += "%H:%M";
        } else if (c == 'D') {
            out += "%m/%d/%y";
        } else if (c == 'F') {
            out += "%Y-%m-%d";
        } else {
            out += format.substr(i, 2);
        }
        ++i;
    }
    return out;
}

// Appends `value` as printf's "%0<width>d" writes it: a minus sign for a
// negative value, then the digits padded with zeros to fill the width.
void AppendDecimal(std::string& out, int value, int width) {
    char digits[12];
    int count = 0;
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out += '-';
        --width;
    }
    for (int pad = width - count; pad > 0; --pad)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

// Skips the flags, width and E/O modifier of a conversion starting after '%'.
std::size_t ConversionLetter(std::string_view format, std::size_t pos) {
    while (pos < format.size() &&
           (format[pos] == '_' || format[pos] == '-' || format[pos] == '0' || format[pos] == '^' ||
            format[pos] == '#' || IsDigit(format[pos]) || format[pos] == 'E' ||
            format[pos] == 'O')) {
        ++pos;
    }
    return pos;
}

}  // namespace

std::string_view EnglishWeekday(int weekday) {
    if (weekday < 0 || weekday > 6)
        return {};
    return StringText(static_cast<std::uint16_t>(Id(Str::WeekdaySun) + weekday));
}

std::string_view EnglishMonth(int month) {
    if (month < 0 || month > 11)
        return {};
    return StringText(static_cast<std::uint16_t>(Id(Str::MonthJan) + month));
}

std::int64_t ParseSeparator(std::string_view line) {
    constexpr std::string_view prefix = "From ";
    if (line.substr(0, prefix.size()) != prefix)
        return 0;
    std::size_t pos = prefix.size();
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    while (pos < line.size() && !IsBlank(line[pos]))
        ++pos;  // the sender word
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    if (line.size() - pos < 3 || !IsWeekdayAbbreviation(line.substr(pos, 3)))
        return 0;
    while (pos < line.size() && !IsBlank(line[pos]))
        ++pos;
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    if (pos >= line.size())
        return 0;
    ScannedValues v;
    if (Scan(line.substr(pos), StringText(Id(Str::SeparatorDateFormat)), v) != 6)
        return 0;
    return CompleteDate(v[0].word, v[1].number, v[5].number, v[2].number, v[3].number, v[4].number);
}

std::int64_t ParseDateHeader(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && !IsDigit(text[pos]))
        ++pos;
    if (pos >= text.size())
        return 0;
    std::string_view rest = text.substr(pos);
    ScannedValues v;
    int read = Scan(rest, StringText(Id(Str::DateHeaderFormat)), v);
    if (read >= 5) {
        int seconds = read >= 6 ? v[5].number : 0;
        return CompleteDate(v[1].word, v[0].number, v[2].number, v[3].number, v[4].number, seconds);
    }
    if (Scan(rest, StringText(Id(Str::DashedDateFormat)), v) != 7)
        return 0;
    return CompleteDate(v[1].word, v[0].number, v[2].number, v[3].number, v[4].number, v[5].number);
}

DateAndZone DateTextAndZone(std::int64_t seconds, std::optional<std::string_view> dateLine) {
    DateAndZone result;
    result.seconds = seconds;
    if (seconds == 0)
        return result;
    std::string_view zone;  // views the line or `storage`
    std::string storage;
    if (dateLine) {
        // The whole line is used (no 127-character cut): a long line with
        // comments still finds the zone that ends it.
        std::string_view text = StripDateLine(*dateLine, storage);
        std::size_t space = text.rfind(' ');
        if (space != std::string_view::npos && space + 1 < text.size()) {
            char next = text[space + 1];
            if (next == '+' || next == '-' || IsLetter(next))
                zone = text.substr(space);
        }
    }
    result.dateText = FormatTime(seconds, WithDate::Yes);
    result.dateText += zone;
    if (zone.empty())
        return result;

    std::string_view z = zone.substr(1);
    if (!IsDigit(z[0]) && z[0] != '+' && z[0] != '-') {
        int index = FindStringIndexNoCase(3900, 3947, z, static_cast<int>(z.size()));
        if (index >= 0) {
            z = StringText(static_cast<std::uint16_t>(3900 + index)).substr(z.size());
        }
    }
    long long offset = ZoneNumber(z);
    // Truncating division: -0330 subtracts -3 hours and -30 minutes.
    std::int64_t adjusted = seconds - (offset / 100) * 3600 - (offset % 100) * 60;
    // A zone far beyond any real one would push the time out of what a table
    // of contents can hold; the time is then left as the sender wrote it.
    if (adjusted > 0 && adjusted <= kLargestStoredSeconds)
        result.seconds = adjusted;
    return result;
}

void ApplyDateAndZone(Summary& summary, std::optional<std::string_view> dateLine) {
    if (summary.seconds == 0) {
        SetDateText(summary, {});
        return;
    }
    DateAndZone result = DateTextAndZone(summary.seconds, dateLine);
    SetDateText(summary, result.dateText);
    summary.seconds = result.seconds;
}

RegionalFormat RegionalFormatOfLocale(const std::string& localeName) {
    RegionalFormat format;
    if (localeName.empty() || localeName == "C" || localeName == "POSIX" ||
        localeName.rfind("C.", 0) == 0) {
        return format;
    }
    locale_t locale = newlocale(LC_TIME_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return format;
    std::string timeFormat = nl_langinfo_l(T_FMT, locale);
    std::string timeAmPm = nl_langinfo_l(T_FMT_AMPM, locale);
    std::string dateFormat = nl_langinfo_l(D_FMT, locale);
    std::string am = nl_langinfo_l(AM_STR, locale);
    std::string pm = nl_langinfo_l(PM_STR, locale);
    freelocale(locale);
    return RegionalFormatFromLanginfo(timeFormat, timeAmPm, dateFormat, am, pm);
}

RegionalFormat RegionalFormatFromLanginfo(std::string_view timeFormat, std::string_view timeAmPm,
                                          std::string_view dateFormat, std::string_view am,
                                          std::string_view pm) {
    RegionalFormat format;
    std::string time = ExpandComposites(timeFormat, timeAmPm);
    for (std::size_t i = 0; i + 1 < time.size(); ++i) {
        if (time[i] != '%')
            continue;
        std::size_t letter = ConversionLetter(time, i + 1);
        if (letter >= time.size())
            break;
        char c = time[letter];
        if (c == 'H' || c == 'k' || c == 'I' || c == 'l') {
            format.clock24 = (c == 'H' || c == 'k');
            std::size_t end = time.find('%', letter + 1);
            std::string separator = time.substr(letter + 1, end - letter - 1);
            if (!separator.empty())
                format.timeSeparator = separator;
            break;
        }
        i = letter;
    }
    if (!format.clock24) {
        if (!am.empty())
            format.am = std::string(am);
        if (!pm.empty())
            format.pm = std::string(pm);
    }

    std::string date = ExpandComposites(dateFormat, {});
    std::string pattern;
    for (std::size_t i = 0; i < date.size(); ++i) {
        char c = date[i];
        if (c != '%') {
            // A literal m, d or y would read as a field in the pattern.
            char lower = Lower(c);
            if (lower != 'm' && lower != 'd' && lower != 'y')
                pattern += c;
            continue;
        }
        std::size_t letter = ConversionLetter(date, i + 1);
        if (letter >= date.size())
            break;
        switch (date[letter]) {
            case 'd':
                pattern += "dd";
                break;
            case 'e':
                pattern += "d";
                break;
            case 'm':
                pattern += "mm";
                break;
            case 'y':
                pattern += "yy";
                break;
            case 'Y':
                pattern += "yyyy";
                break;
            case '%':
                pattern += '%';
                break;
            default:
                break;  // names and other fields have no place in a short date
        }
        i = letter;
    }
    bool hasFields = pattern.find_first_of("mdy") != std::string::npos;
    if (hasFields)
        format.shortDate = pattern;
    return format;
}

const RegionalFormat& CurrentRegionalFormat() {
    if (!g_regional) {
        std::string name;
        for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value && *value) {
                name = value;
                break;
            }
        }
        g_regional = RegionalFormatOfLocale(name);
    }
    return *g_regional;
}

void SetRegionalFormat(std::optional<RegionalFormat> format) {
    g_regional = std::move(format);
}

LocalTimeCache::LocalTimeCache() {
    LocalTimeCacheState& state = CacheState();
    if (state.depth++ == 0)
        state.days.fill(DayOffset{});
}

LocalTimeCache::~LocalTimeCache() {
    --CacheState().depth;
}

std::string FormatTime(std::int64_t seconds, WithDate withDate) {
    return FormatTime(seconds, withDate, CurrentRegionalFormat());
}

std::string FormatTime(std::int64_t seconds, WithDate withDate, const RegionalFormat& format) {
    LocalTime local;
    if (!LocalTimeOf(static_cast<std::time_t>(seconds), local))
        return {};
    int hour = local.hour;
    if (!format.clock24) {
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    // Digits are appended by hand: a rebuild formats one time per message,
    // and printf costs more than the rest of the date handling together.
    std::string out;
    out.reserve(32);
    AppendDecimal(out, hour, 2);
    out += format.timeSeparator;
    AppendDecimal(out, local.minute, 2);
    if (!format.clock24) {
        out += ' ';
        out += local.hour < 12 ? format.am : format.pm;
    }
    if (withDate == WithDate::No)
        return out;
    out += ' ';
    const std::string& pattern = format.shortDate;
    for (std::size_t i = 0; i < pattern.size();) {
        char c = Lower(pattern[i]);
        if (c != 'm' && c != 'd' && c != 'y') {
            out += pattern[i++];
            continue;
        }
        std::size_t run = 0;
        while (i < pattern.size() && Lower(pattern[i]) == c) {
            ++run;
            ++i;
        }
        if (c == 'y') {
            const auto year = static_cast<int>(local.year);
            if (run > 3) {
                AppendDecimal(out, year, 4);
            } else {
                AppendDecimal(out, year % 100, 2);
            }
        } else {
            int value = c == 'm' ? local.month + 1 : local.monthDay;
            AppendDecimal(out, value, run >= 2 ? 2 : 1);
        }
    }
    return out;
}

// --- The local zone --------------------------------------------------------

namespace {

std::optional<int> g_zoneHours;   // a remembered result of a zone text
std::string g_zoneText;           // the text it was computed from
std::string g_reportedWrongZone;  // the wrong text already alerted once

std::string Trimmed(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && IsSpace(text[first]))
        ++first;
    std::size_t last = text.size();
    while (last > first && IsSpace(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

// A TZ value in the POSIX form: a zone name (letters, or <...>) followed by
// an offset. Anything else ("Europe/Berlin", ":/etc/localtime", "UTC") names
// a zone file, which only the system can read.
bool IsPosixZoneForm(std::string_view text) {
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '<') {
        pos = text.find('>');
        if (pos == std::string_view::npos)
            return false;
        ++pos;
    } else {
        while (pos < text.size() && IsLetter(text[pos]))
            ++pos;
        if (pos < 3)
            return false;
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    return pos < text.size() && IsDigit(text[pos]);
}

}  // namespace

bool FixedRuleDaylightSaving(int month, int monthDay, int weekday) {
    if (month >= 4 && month <= 8)
        return true;
    if (month == 3)
        return monthDay > weekday;
    if (month == 9)
        return monthDay - weekday < 24;
    return false;
}

std::optional<int> ZoneHoursFromText(std::string_view value, std::int64_t now) {
    std::string text = Trimmed(value);
    if (text.size() < 4)
        return std::nullopt;
    std::size_t pos = 3;
    int hours = 0;
    if (!ReadNumber(text, pos, hours))
        return std::nullopt;
    if (pos < text.size()) {
        std::time_t time = static_cast<std::time_t>(now);
        std::tm local{};
        if (localtime_r(&time, &local) &&
            FixedRuleDaylightSaving(local.tm_mon, local.tm_mday, local.tm_wday)) {
            hours -= 1;
        }
    }
    if (hours == -24)
        hours = 0;
    if (hours < -23 || hours > 23)
        return std::nullopt;
    return hours;
}

namespace {

// Where the zone comes from: a text for the fixed rules, or the system.
struct ZoneSource {
    bool fromSystem = false;
    std::string text;
};

ZoneSource CurrentZoneSource() {
    ZoneSource source;
    source.text = Trimmed(GetSetting(SettingId::TimeZone));
    if (!source.text.empty())
        return source;
    const char* tz = std::getenv("TZ");
    std::string tzText = tz ? Trimmed(tz) : std::string();
    if (IsPosixZoneForm(tzText)) {
        source.text = tzText;
    } else {
        source.fromSystem = true;
    }
    return source;
}

std::optional<int> SystemMinutesEast() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return std::nullopt;
    return static_cast<int>(local.tm_gmtoff / 60);
}

// The hours west for a zone text, remembered once valid; a wrong text is
// reported once and stays unknown (24) rather than turning into a number.
std::optional<int> TextZoneHours(const std::string& text) {
    if (g_zoneHours && g_zoneText == text)
        return g_zoneHours;
    std::optional<int> hours = ZoneHoursFromText(text, std::time(nullptr));
    if (hours) {
        g_zoneHours = hours;
        g_zoneText = text;
        return hours;
    }
    if (g_reportedWrongZone != text) {
        g_reportedWrongZone = text;
        ErrorAlert(GetString(Str::TimeZoneWrongFormat));
    }
    return std::nullopt;
}

}  // namespace

int LocalZoneHours() {
    ZoneSource source = CurrentZoneSource();
    if (source.fromSystem) {
        std::optional<int> minutes = SystemMinutesEast();
        return minutes ? -(*minutes / 60) : 24;
    }
    return TextZoneHours(source.text).value_or(24);
}

std::optional<int> LocalZoneMinutesEast() {
    ZoneSource source = CurrentZoneSource();
    if (source.fromSystem)
        return SystemMinutesEast();
    std::optional<int> hours = TextZoneHours(source.text);
    if (!hours)
        return std::nullopt;
    return -*hours * 60;
}

std::string LocalZoneText() {
    std::optional<int> minutes = LocalZoneMinutesEast();
    if (!minutes)
        return {};
    int magnitude = *minutes < 0 ? -*minutes : *minutes;
    return FormatText("%c%02d%02d", *minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

void ForgetLocalZone() {
    g_zoneHours.reset();
    g_zoneText.clear();
    g_reportedWrongZone.clear();
}

}  // namespace nollex
