#pragma once
// Dates and times of messages: the separator line test, the "Date:" header
// parser with its time-zone table, the list's date text in the user's regional
// format, and the local zone used when outgoing mail is dated.
//
// Seconds are 64-bit in memory. A date whose seconds would not fit the 4-byte
// unsigned field of a table of contents (before 1970 or after 2106) counts as
// unparsable (0), so nothing is ever wrapped on the way to the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nollex {

struct Summary;

// Fixed English names (never the locale's), from the string table.
// weekday 0 is Sunday, month 0 is January; out-of-range indexes give "".
[[nodiscard]] std::string_view EnglishWeekday(int weekday);
[[nodiscard]] std::string_view EnglishMonth(int month);

// The separator line test: the line (without its line end) begins with
// exactly "From ", a sender word, an English weekday abbreviation and a
// month, day, time and year that convert to a time. Returns the line's time
// in seconds (read as local time), or 0 when the line is message text.
[[nodiscard]] std::int64_t ParseSeparator(std::string_view line);
[[nodiscard]] inline bool IsSeparatorLine(std::string_view line) {
    return ParseSeparator(line) != 0;
}

// The text after "Date:" (a leading weekday is skipped): "3 Jan 94 21:05",
// "Mon, 03 Jan 1994 21:05:00 -0500", "3-Jan-94 21:05:00.00". The wall-clock
// time read as local time, in seconds; 0 when it cannot be parsed.
[[nodiscard]] std::int64_t ParseDateHeader(std::string_view text);

// What ApplyDateAndZone does to a summary, as a value: the list's date text
// (the time and date followed by the line's zone word, not yet cut to the
// record's 31 characters) and the seconds adjusted by the zone's offset.
struct DateAndZone {
    std::string dateText;
    std::int64_t seconds = 0;
};
[[nodiscard]] DateAndZone DateTextAndZone(std::int64_t seconds,
                                          std::optional<std::string_view> dateLine);

// Sets the summary's dateText from its seconds (empty when the seconds are 0)
// and adjusts the seconds by the zone of `dateLine` (the whole "Date:" line).
void ApplyDateAndZone(Summary& summary, std::optional<std::string_view> dateLine);

// While one lives, the local zone's offset of each day that a date is
// converted in is remembered, for scans that convert a few dates per message
// (a rebuild): the results are the same as without it, as long as nothing
// changes the zone (tzset) meanwhile. Scopes may nest; the outermost one
// starts with nothing remembered.
class LocalTimeCache {
public:
    LocalTimeCache();
    ~LocalTimeCache();
    LocalTimeCache(const LocalTimeCache&) = delete;
    LocalTimeCache& operator=(const LocalTimeCache&) = delete;
};

// The user's regional time and date format. The built-in defaults are the
// 12-hour clock, ":", "AM", "PM" and the short date "m/d/yy".
struct RegionalFormat {
    bool clock24 = false;
    std::string timeSeparator = ":";
    std::string am = "AM";
    std::string pm = "PM";
    // Runs of m, d and y (either case) stand for the month, the day and the
    // year; a run of two or more gives two digits, more than three y four.
    std::string shortDate = "m/d/yy";

    bool operator==(const RegionalFormat&) const = default;
};

// The format of a locale (as newlocale names it: "de_DE.UTF-8"); the defaults
// for "C", "POSIX" and locales that are not installed.
[[nodiscard]] RegionalFormat RegionalFormatOfLocale(const std::string& localeName);
// The same from the locale's strftime formats and texts (T_FMT, T_FMT_AMPM,
// D_FMT, AM_STR, PM_STR); what they do not say keeps its default.
[[nodiscard]] RegionalFormat RegionalFormatFromLanginfo(std::string_view timeFormat,
                                                        std::string_view timeAmPm,
                                                        std::string_view dateFormat,
                                                        std::string_view am, std::string_view pm);
// The user's format: the locale named by LC_ALL, LC_TIME or LANG (the first
// that is set), read once and kept.
[[nodiscard]] const RegionalFormat& CurrentRegionalFormat();
// Replaces the kept format (none: read it again from the environment).
void SetRegionalFormat(std::optional<RegionalFormat> format);

// "09:05 PM" or "21:05", followed with withDate by a space and the short
// date: 21:05 on 3 January 1994 gives "09:05 PM 1/3/94" with the defaults.
enum class WithDate { No, Yes };
[[nodiscard]] std::string FormatTime(std::int64_t seconds, WithDate withDate);
[[nodiscard]] std::string FormatTime(std::int64_t seconds, WithDate withDate,
                                     const RegionalFormat& format);

// The local offset from UTC in whole hours, positive west of Greenwich (the
// TZ convention: 5 in New York in winter), or 24 when it is unknown.
//
// A `TimeZone` setting, or a TZ variable in the POSIX form ("EST5EDT",
// "PST8"), is read as a zone name followed by the hours, with the fixed
// daylight-saving rule when a daylight name follows; a value of the wrong
// form shows an alert. Otherwise (the usual Linux case: TZ unset, or
// "Europe/Berlin", or ":/etc/localtime") the system's own offset is taken,
// with its real daylight saving.
[[nodiscard]] int LocalZoneHours();
// The same offset in minutes EAST of UTC, with the minutes of zones such as
// India's (+330); none when unknown. For the zone of outgoing "Date:" lines.
[[nodiscard]] std::optional<int> LocalZoneMinutesEast();
// "+0530", "-0500": the zone word of an outgoing "Date:" line; empty when unknown.
[[nodiscard]] std::string LocalZoneText();
// The hours west for a zone text ("EST5EDT"), daylight saving decided by the
// fixed rule at `now`; none when the text has the wrong form.
[[nodiscard]] std::optional<int> ZoneHoursFromText(std::string_view text, std::int64_t now);
// Forgets the remembered zone (the settings changed; tests).
void ForgetLocalZone();

// The fixed daylight-saving rule used with a zone setting: all of May to
// September; in April once the day of the month exceeds the weekday number
// (from the first Sunday on); in October while the day of the month minus
// the weekday number stays below 24. `month` 0-11, `weekday` 0 = Sunday.
[[nodiscard]] bool FixedRuleDaylightSaving(int month, int monthDay, int weekday);

}  // namespace nollex
