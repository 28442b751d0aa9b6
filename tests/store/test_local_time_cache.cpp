// links: nollex_store nollex_core
// The remembered day offsets of a scan give exactly what the system's own
// conversions give: the list's date texts, separator and Date: times, and the
// zone-adjusted seconds, in zones with daylight saving, half-hour and
// quarter-hour offsets, changed rules and leap seconds, around every change
// of offset and at random moments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/dates.h"
#include "support/test_env.h"

namespace nollex {
namespace {

class LocalTimeCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegionalFormat(RegionalFormat{});
        ForgetLocalZone();
    }
    void TearDown() override {
        setenv("TZ", "UTC", 1);
        tzset();
        SetRegionalFormat(std::nullopt);
        ForgetLocalZone();
    }
    test::TestEnvironment env;
};

void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

long OffsetAt(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return local.tm_gmtoff;
}

// The moments a conversion is tried at: around every change of offset found
// between 1970 and 2040 (probed every six hours), its very second and those
// beside it and every thirteen minutes from a day and a half before to a day
// and a half after it; and random moments up to 2106.
std::vector<std::time_t> MomentsToTry() {
    std::vector<std::time_t> moments;
    constexpr std::time_t step = 6 * 3600;
    constexpr std::time_t until = 2208988800;  // 2040
    long previous = OffsetAt(0);
    for (std::time_t at = step; at < until; at += step) {
        const long offset = OffsetAt(at);
        if (offset != previous) {
            for (std::time_t near = at - 42 * 3600; near < at + 30 * 3600; near += 13 * 60)
                moments.push_back(near);
            // The first second of the new offset, and its neighbours.
            std::time_t before = at - step;
            std::time_t after = at;
            while (after - before > 1) {
                const std::time_t middle = before + (after - before) / 2;
                (OffsetAt(middle) == offset ? after : before) = middle;
            }
            for (std::time_t near = after - 2; near <= after + 1; ++near)
                moments.push_back(near);
        }
        previous = offset;
    }
    std::mt19937_64 random(1994);
    std::uniform_int_distribution<std::time_t> anywhere(1, 0xFFFFFFFFll);
    for (int i = 0; i < 5000; ++i)
        moments.push_back(anywhere(random));
    return moments;
}

// Everything a scan derives from one moment: its list text in two regional
// formats, and the moment's UTC fields read back as local wall-clock times
// (a separator line, a Date: line, a Date: line with a zone word), which
// sweeps the wall-clock times of the skipped and repeated hours too.
std::string Conversions(std::time_t moment) {
    static const RegionalFormat fullYear24{true, ".", "AM", "PM", "dd.mm.yyyy"};
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm wall{};
    gmtime_r(&moment, &wall);
    char separator[96];
    std::snprintf(separator, sizeof separator, "From someone %s %s %2d %02d:%02d:%02d %d",
                  days[wall.tm_wday], months[wall.tm_mon], wall.tm_mday, wall.tm_hour, wall.tm_min,
                  wall.tm_sec, wall.tm_year + 1900);
    char date[96];
    std::snprintf(date, sizeof date, " %s, %d %s %d %02d:%02d:%02d", days[wall.tm_wday],
                  wall.tm_mday, months[wall.tm_mon], wall.tm_year + 1900, wall.tm_hour, wall.tm_min,
                  wall.tm_sec);
    const DateAndZone zoned =
        DateTextAndZone(static_cast<std::int64_t>(moment), "Date:" + std::string(date) + " +0530");
    return FormatTime(moment, WithDate::Yes) + "|" + FormatTime(moment, WithDate::Yes, fullYear24) +
           "|" + std::to_string(ParseSeparator(separator)) + "|" +
           std::to_string(ParseDateHeader(date)) + "|" + zoned.dateText + "|" +
           std::to_string(zoned.seconds);
}

TEST_F(LocalTimeCacheTest, ConvertsAsTheSystemDoesInEveryKindOfZone) {
    const char* const zones[] = {
        "UTC",
        "America/New_York",
        "Europe/Berlin",
        "Europe/London",
        "Australia/Lord_Howe",  // half an hour of daylight saving
        "Asia/Kolkata",         // +0530
        "Pacific/Chatham",      // +1245 and +1345
        "America/St_Johns",     // -0330
        "Africa/Casablanca",    // daylight saving stopped for Ramadan
        "America/Sao_Paulo",    // southern summer, rules dropped in 2019
        "Pacific/Apia",         // skipped a whole day in 2011
        "EST5EDT,M3.2.0,M11.1.0",
        "right/Europe/London",  // a clock that counts leap seconds
    };
    for (const char* zone : zones) {
        if (std::string_view(zone).find('/') != std::string_view::npos &&
            !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone)) {
            continue;  // not installed here
        }
        UseZone(zone);
        const std::vector<std::time_t> moments = MomentsToTry();
        std::vector<std::string> expected;
        expected.reserve(moments.size());
        for (std::time_t moment : moments)
            expected.push_back(Conversions(moment));
        LocalTimeCache cache;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < moments.size(); ++i) {
            const std::string got = Conversions(moments[i]);
            if (got != expected[i] && ++wrong <= 5) {
                ADD_FAILURE() << zone << " at " << moments[i] << ": " << got << " instead of "
                              << expected[i];
            }
        }
        EXPECT_EQ(wrong, 0u) << zone;
    }
}

TEST_F(LocalTimeCacheTest, StartsAfreshForEachOutermostScope) {
    const std::time_t july = 1783080000;  // 3 July 2026, 12:00 UTC
    UseZone("UTC");
    {
        LocalTimeCache outer;
        EXPECT_EQ(FormatTime(july, WithDate::Yes), "12:00 PM 7/3/26");
        {
            LocalTimeCache inner;
            EXPECT_EQ(FormatTime(july, WithDate::Yes), "12:00 PM 7/3/26");
        }
        EXPECT_EQ(FormatTime(july + 3600, WithDate::No), "01:00 PM");
    }
    UseZone("America/New_York");
    LocalTimeCache next;
    EXPECT_EQ(FormatTime(july, WithDate::Yes), "08:00 AM 7/3/26");
    EXPECT_EQ(ParseDateHeader(" 3 Jul 2026 08:00:00"), july);
}

}  // namespace
}  // namespace nollex
