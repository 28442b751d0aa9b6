// links: nollex_store nollex_core
// Dates: the separator test, the Date: header forms, the zone table, the
// list's date text in regional formats, and the local zone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/settings.h"
#include "core/strings.h"
#include "store/dates.h"
#include "store/summary.h"
#include "support/test_env.h"

namespace nollex {
namespace {

// Every test runs in UTC, so "local time" is fixed.
class Dates : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        SetRegionalFormat(RegionalFormat{});
        ForgetLocalZone();
    }
    void TearDown() override {
        SetRegionalFormat(std::nullopt);
        ForgetLocalZone();
    }
    test::TestEnvironment env;
};

std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t));
}

TEST_F(Dates, SeparatorLines) {
    struct Case {
        const char* line;
        std::int64_t expected;
    };
    const std::int64_t jan3 = Utc(1994, 1, 3, 21, 5, 0);
    const Case cases[] = {
        // As the writers make them, and in the forms other programs use.
        {"From ???@??? Mon Jan 03 21:05:00 1994", jan3},
        {"From ???@??? mon jan 03 21:05:00 1994", jan3},
        {"From user@host.example Mon Jan  3 21:05:00 1994", jan3},
        {"From \t ???@???\t Monday Jan 03 21:05:00 1994", jan3},
        {"From ???@??? Mon Jan 03 21:05:00 94", jan3},
        {"From ???@??? Mon Jan 03 21:05:00 1994 trailing words", jan3},
        // Near misses: message text.
        {"From ???@??? Mon Xyz 03 21:05:00 1994", 0},   // not a month
        {"From ???@??? Mon Jan 03 21:05:00", 0},        // five date fields only
        {"From ???@??? Mon Jan 03 21:05 1994", 0},      // no seconds
        {"From ???@??? Xxx Jan 03 21:05:00 1994", 0},   // not a weekday
        {"From ???@??? Mon", 0},                        // nothing after the weekday
        {"From the desk of the editor: hello", 0},      // an ordinary body line
        {"From: someone@example.com", 0},               // a header line
        {"from ???@??? Mon Jan 03 21:05:00 1994", 0},   // "From " is case sensitive
        {" From ???@??? Mon Jan 03 21:05:00 1994", 0},  // not at the line start
        {"From  Mon Jan 03 21:05:00 1994", 0},          // no sender word: "Mon" is it
        {"From ???@??? Mon Jan 03 21:05:00 1969", 0},   // before 1970: no valid time
        {"From ???@??? Mon Jan 03 21:05:00 2107", 0},   // past the 4-byte field
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSeparator(c.line), c.expected) << c.line;
        EXPECT_EQ(IsSeparatorLine(c.line), c.expected != 0) << c.line;
    }
}

TEST_F(Dates, DateHeaderForms) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {" 3 Jan 94 21:05 EST", Utc(1994, 1, 3, 21, 5, 0)},  // five values suffice
        {" Mon, 03 Jan 1994 21:05:09 -0500", Utc(1994, 1, 3, 21, 5, 9)},
        {" Mon, 3 JAN 1994 21:05:09", Utc(1994, 1, 3, 21, 5, 9)},
        {" 3-Jan-94 21:05:09.25", Utc(1994, 1, 3, 21, 5, 9)},  // dashed: all seven
        {" 3-Jan-94 21:05:09", 0},                             // dashed without hundredths
        {" 1 Feb 05 00:00:01", Utc(2005, 2, 1, 0, 0, 1)},      // 05 means 2005
        {" 1 Feb 69 00:00:01", Utc(2069, 2, 1, 0, 0, 1)},
        {" 1 Feb 70 00:00:01", Utc(1970, 2, 1, 0, 0, 1)},
        {" 1 Feb 1999 10:00", Utc(1999, 2, 1, 10, 0, 0)},
        {" 1 Feb 2026 10:00", Utc(2026, 2, 1, 10, 0, 0)},
        {" 1 Feb 1900 10:00", 0},  // 1900 is 1900 (before 1970), not the year 3800
        {" 1 Foo 1999 10:00", 0},
        {" 1 Feb 1999", 0},
        {" Monday", 0},
        {"", 0},
        {" 99999999999 Feb 99999999999 99999999999:00", 0},  // no overflow, no time
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDateHeader(c.text), c.expected) << c.text;
}

TEST_F(Dates, LocalTimeFollowsTheSystemsDaylightSaving) {
    setenv("TZ", "America/New_York", 1);
    tzset();
    EXPECT_EQ(ParseDateHeader(" 3 Jul 2026 12:00:00"), Utc(2026, 7, 3, 16, 0, 0));
    EXPECT_EQ(ParseDateHeader(" 3 Jan 2026 12:00:00"), Utc(2026, 1, 3, 17, 0, 0));
    EXPECT_EQ(ParseDateHeader(" 8 Mar 2026 03:30:00"), Utc(2026, 3, 8, 7, 30, 0));  // just after
    EXPECT_EQ(FormatTime(Utc(2026, 7, 3, 16, 0, 0), WithDate::Yes), "12:00 PM 7/3/26");
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(Dates, ZoneTableKeepsItsOrder) {
    // The first entry beginning with a name wins: BT is -1100, MT is +0830.
    const char* expected[] = {
        "GMT-0000", "UTC-0000",  "WET-0000",  "WAT-0100", "AT-0200",   "NFT-0330", "AST-0400",
        "EDT-0400", "EST-0500",  "CDT-0500",  "CST-0600", "MDT-0600",  "MST-0700", "PDT-0700",
        "PST-0800", "YST-0900",  "CAT-1000",  "HST-1000", "NT-1100",   "BT-1100",  "IDLW-1200",
        "MET+0100", "MEZ+0100",  "BST+0100",  "CET+0100", "HOE+0100",  "DNT+0100", "METDST+0200",
        "EET+0200", "IDT+0300",  "BT+0300",   "IT+0330",  "IST+0530",  "NST+0630", "SST+0800",
        "JT+0730",  "CCT+0800",  "MT+0830",   "WST+0900", "JST+0900",  "KST+0900", "SAST+0930",
        "GST+1000", "AEST+1000", "EAST+1000", "NZT+1200", "IDLE+1200", "NZD+1300"};
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(StringText(static_cast<std::uint16_t>(3900 + i)), expected[i]);
    EXPECT_EQ(FindStringIndexNoCase(3900, 3947, "bt", 2), 19);
    EXPECT_EQ(FindStringIndexNoCase(3900, 3947, "mt", 2), 37);
}

TEST_F(Dates, ZonesAdjustTheSeconds) {
    const std::int64_t wall = Utc(1994, 1, 3, 21, 5, 0);
    struct Case {
        const char* line;
        const char* dateSuffix;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"Date: 3 Jan 94 21:05 EST", " EST", wall + 5 * 3600},
        {"Date: Mon, 3 Jan 94 21:05:00 -0330 (NFT)", " -0330", wall + 3 * 3600 + 30 * 60},
        {"Date: Mon, 3 Jan 94 21:05:00 +0100", " +0100", wall - 3600},
        {"Date: Mon, 3 Jan 94 21:05:00 bt", " bt", wall + 11 * 3600},
        {"Date: Mon, 3 Jan 94 21:05:00 XYZ", " XYZ", wall},  // shown, no change
        {"Date: Mon, 3 Jan 94 21:05:00", "", wall},          // no zone word
        {"Date: <Mon, 3 Jan 94 21:05:00 +0200> trailing", " +0200", wall - 7200},
        {"Date: Mon, 3 Jan 94 21:05:00 +99999999", " +99999999", wall},  // absurd: kept
    };
    for (const Case& c : cases) {
        DateAndZone result = DateTextAndZone(wall, std::string_view(c.line));
        EXPECT_EQ(result.dateText, std::string("09:05 PM 1/3/94") + c.dateSuffix) << c.line;
        EXPECT_EQ(result.seconds, c.seconds) << c.line;
    }
    EXPECT_EQ(DateTextAndZone(0, std::string_view("Date: x EST")).dateText, "");
}

TEST_F(Dates, ApplyDateAndZoneFillsTheSummary) {
    Summary summary;
    summary.seconds = ParseDateHeader(" 3 Jan 94 21:05 EST");
    ApplyDateAndZone(summary, std::string_view("Date: 3 Jan 94 21:05 EST"));
    EXPECT_EQ(summary.dateText, "09:05 PM 1/3/94 EST");
    EXPECT_EQ(summary.seconds, Utc(1994, 1, 3, 21, 5, 0) + 5 * 3600);
    summary.seconds = 0;
    ApplyDateAndZone(summary, std::nullopt);
    EXPECT_EQ(summary.dateText, "");
}

TEST_F(Dates, FormatTimeWithRegionalValues) {
    const std::int64_t t = Utc(1994, 1, 3, 21, 5, 0);
    RegionalFormat defaults;
    EXPECT_EQ(FormatTime(t, WithDate::Yes, defaults), "09:05 PM 1/3/94");
    EXPECT_EQ(FormatTime(t, WithDate::No, defaults), "09:05 PM");
    EXPECT_EQ(FormatTime(Utc(1994, 1, 3, 0, 7, 0), WithDate::No, defaults), "12:07 AM");
    EXPECT_EQ(FormatTime(Utc(1994, 1, 3, 12, 7, 0), WithDate::No, defaults), "12:07 PM");

    RegionalFormat german{true, ":", "", "", "dd.MM.yyyy"};
    EXPECT_EQ(FormatTime(t, WithDate::Yes, german), "21:05 03.01.1994");
    RegionalFormat odd{false, ".", "vorm.", "nachm.", "yyy-M-D"};
    EXPECT_EQ(FormatTime(t, WithDate::Yes, odd), "09.05 nachm. 94-1-3");
}

TEST_F(Dates, RegionalFormatFromLocaleTexts) {
    struct Case {
        const char *timeFormat, *timeAmPm, *dateFormat, *am, *pm;
        RegionalFormat expected;
    };
    const Case cases[] = {
        // en_US: T_FMT "%r", D_FMT "%m/%d/%Y"
        {"%r", "%I:%M:%S %p", "%m/%d/%Y", "AM", "PM", {false, ":", "AM", "PM", "mm/dd/yyyy"}},
        // de_DE
        {"%T", "", "%d.%m.%Y", "", "", {true, ":", "AM", "PM", "dd.mm.yyyy"}},
        // fi_FI uses dots between hours and minutes
        {"%H.%M.%S", "", "%d.%m.%Y", "", "", {true, ".", "AM", "PM", "dd.mm.yyyy"}},
        // en_GB, ISO
        {"%T", "%l:%M:%S %P %Z", "%d/%m/%y", "am", "pm", {true, ":", "AM", "PM", "dd/mm/yy"}},
        {"%H:%M:%S", "", "%F", "", "", {true, ":", "AM", "PM", "yyyy-mm-dd"}},
        // ja_JP: literal bytes are copied
        {"%H時%M分%S秒", "", "%Y年%m月%d日", "", "", {true, "時", "AM", "PM", "yyyy年mm月dd日"}},
        // Nothing usable: the defaults
        {"", "", "", "", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegionalFormatFromLanginfo(c.timeFormat, c.timeAmPm, c.dateFormat, c.am, c.pm),
                  c.expected)
            << c.timeFormat << " " << c.dateFormat;
    }
    EXPECT_EQ(RegionalFormatOfLocale("C"), RegionalFormat{});
    EXPECT_EQ(RegionalFormatOfLocale("C.UTF-8"), RegionalFormat{});
    EXPECT_EQ(RegionalFormatOfLocale("xx_NOWHERE.UTF-8"), RegionalFormat{});
}

TEST_F(Dates, ZoneTextsAndTheFixedDaylightRule) {
    const std::int64_t july = Utc(2026, 7, 15, 12, 0, 0);
    const std::int64_t january = Utc(2026, 1, 15, 12, 0, 0);
    EXPECT_EQ(ZoneHoursFromText("EST5EDT", july), 4);
    EXPECT_EQ(ZoneHoursFromText("EST5EDT", january), 5);
    EXPECT_EQ(ZoneHoursFromText("PST8", july), 8);
    EXPECT_EQ(ZoneHoursFromText(" CET-1CEST ", july), -2);
    EXPECT_EQ(ZoneHoursFromText("XYZ-24", january), 0);
    EXPECT_FALSE(ZoneHoursFromText("EST", july));
    EXPECT_FALSE(ZoneHoursFromText("ESTX", july));
    EXPECT_FALSE(ZoneHoursFromText("EST99", july));

    // April from its first Sunday; October until the day minus the weekday
    // reaches 24 (month 3 = April, 9 = October; weekday 0 = Sunday).
    EXPECT_FALSE(FixedRuleDaylightSaving(3, 1, 1));  // Monday 1 April
    EXPECT_TRUE(FixedRuleDaylightSaving(3, 1, 0));   // Sunday 1 April
    EXPECT_TRUE(FixedRuleDaylightSaving(3, 7, 6));
    EXPECT_TRUE(FixedRuleDaylightSaving(9, 23, 0));
    EXPECT_FALSE(FixedRuleDaylightSaving(9, 24, 0));
    EXPECT_FALSE(FixedRuleDaylightSaving(9, 30, 5));
    EXPECT_TRUE(FixedRuleDaylightSaving(6, 1, 3));
    EXPECT_FALSE(FixedRuleDaylightSaving(11, 1, 3));
}

TEST_F(Dates, LocalZoneFromTheSystemOrTheSetting) {
    // TZ in the zone-file form: the system's offset, no alert.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    EXPECT_EQ(LocalZoneMinutesEast(), 330);
    EXPECT_EQ(LocalZoneHours(), -5);
    EXPECT_EQ(LocalZoneText(), "+0530");
    unsetenv("TZ");
    tzset();
    EXPECT_NE(LocalZoneHours(), 24);
    EXPECT_TRUE(env.ui().alerts.empty());

    // The TimeZone setting wins and goes through the fixed rules.
    ASSERT_TRUE(SetSetting(SettingId::TimeZone, "PST8"));
    ForgetLocalZone();
    EXPECT_EQ(LocalZoneHours(), 8);
    EXPECT_EQ(LocalZoneText(), "-0800");

    // A wrong value: one alert, and unknown from then on.
    ASSERT_TRUE(SetSetting(SettingId::TimeZone, "EST"));
    ForgetLocalZone();
    EXPECT_EQ(LocalZoneHours(), 24);
    EXPECT_EQ(LocalZoneHours(), 24);
    EXPECT_EQ(LocalZoneText(), "");
    ASSERT_EQ(env.ui().alerts.size(), 1u);
    EXPECT_EQ(env.ui().alerts[0].request.message, GetString(Str::TimeZoneWrongFormat));
    ASSERT_TRUE(SetSetting(SettingId::TimeZone, std::nullopt));
}

TEST_F(Dates, EnglishNames) {
    EXPECT_EQ(EnglishWeekday(0), "Sun");
    EXPECT_EQ(EnglishWeekday(6), "Sat");
    EXPECT_EQ(EnglishWeekday(7), "");
    EXPECT_EQ(EnglishMonth(0), "Jan");
    EXPECT_EQ(EnglishMonth(11), "Dec");
    EXPECT_EQ(EnglishMonth(-1), "");
}

}  // namespace
}  // namespace nollex
