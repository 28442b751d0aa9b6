// links: nollex_store nollex_core
// The date code's own arithmetic agrees with the C library it stands in for:
// wall-clock fields add up as timegm adds them (out-of-range values and the
// table-of-contents limits included), and digits come out as printf writes
// them for any year.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "store/dates.h"
#include "support/test_env.h"

namespace nollex {
namespace {

class DateArithmetic : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        SetRegionalFormat(RegionalFormat{});
    }
    void TearDown() override { SetRegionalFormat(std::nullopt); }
    test::TestEnvironment env;
};

// What the C library makes of the same fields: 0 outside what a table of
// contents can hold.
std::int64_t ByTimegm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::time_t result = timegm(&t);
    return result <= 0 || result > 0xFFFFFFFFll ? 0 : static_cast<std::int64_t>(result);
}

TEST_F(DateArithmetic, FieldsAddUpAsTimegmAddsThem) {
    struct Case {
        const char* text;  // after "Date:"
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {"3 Jan 1994 21:05:00", 1994, 0, 3, 21, 5, 0},
        {"29 Feb 2000 00:00:00", 2000, 1, 29, 0, 0, 0},
        {"29 Feb 1900 00:00:00", 1900, 1, 29, 0, 0, 0},  // 1900 had no 29 February
        {"31 Apr 94 25:61:61", 1994, 3, 31, 25, 61, 61},
        {"0 Jan 70 00:00:01", 1970, 0, 0, 0, 0, 1},
        {"1 Jan 70 00:00:00", 1970, 0, 1, 0, 0, 0},
        {"1 Jan 70 00:00:01", 1970, 0, 1, 0, 0, 1},
        {"7 Feb 2106 06:28:15", 2106, 1, 7, 6, 28, 15},  // the last storable second
        {"7 Feb 2106 06:28:16", 2106, 1, 7, 6, 28, 16},
        {"400 Dec 2105 00:00:00", 2105, 11, 400, 0, 0, 0},
        {"1 Mar 2024 -30:00:00", 2024, 2, 1, -30, 0, 0},
        {"1 Jan 1969 9999:00:00", 1969, 0, 1, 9999, 0, 0},
        {"1 Jan 2069 00:00:00", 2069, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDateHeader(c.text),
                  ByTimegm(c.year, c.month, c.day, c.hour, c.minute, c.second))
            << c.text;
    }
}

TEST_F(DateArithmetic, TheSecondTimegmCannotTellFromAFailureStaysUnparsable) {
    // timegm answers -1 both for a failure and for 23:59:59 on 31 December
    // 1969; west of Greenwich that wall-clock time would be storable, but it
    // has always read as no date.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(ParseDateHeader("31 Dec 1969 23:59:59"), 0);
    EXPECT_EQ(ParseDateHeader("31 Dec 1969 23:59:58"), 18000 - 2);
    EXPECT_EQ(ParseDateHeader("1 Jan 1970 00:00:00"), 18000);
}

TEST_F(DateArithmetic, DigitsAreWrittenAsPrintfWritesThem) {
    RegionalFormat format;
    format.clock24 = true;
    format.shortDate = "yyyy/m/dd yy";
    const std::int64_t times[] = {0,
                                  757631100,
                                  0xFFFFFFFFll,
                                  253402300800ll /* the year 10000 */,
                                  -62135596800ll /* the year 1 */,
                                  -62198755200ll /* the year -1 */,
                                  -100000000000ll /* before the year -1000 */};
    for (std::int64_t seconds : times) {
        std::time_t time = static_cast<std::time_t>(seconds);
        std::tm t{};
        ASSERT_NE(gmtime_r(&time, &t), nullptr);
        char expected[128];
        std::snprintf(expected, sizeof expected, "%02d:%02d %04d/%d/%02d %02d", t.tm_hour, t.tm_min,
                      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, (t.tm_year + 1900) % 100);
        EXPECT_EQ(FormatTime(seconds, WithDate::Yes, format), expected) << seconds;
    }
}

}  // namespace
}  // namespace nollex
