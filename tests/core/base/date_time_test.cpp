#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "core/base/date_time.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

TEST(DateTime, CountsDaysFromTheEpochInBothDirections) {
    EXPECT_EQ(encode_date_time({1970, 1, 1, 12}), 25569.5);
    EXPECT_EQ(encode_date_time({1899, 12, 29, 6}), -1.25);
    EXPECT_EQ(decode_date_time(-1.25), (DateTimeParts{1899, 12, 29, 6}));
    EXPECT_EQ(decode_date_time(0.9999999999), (DateTimeParts{1899, 12, 31}));
    EXPECT_EQ(date_time_to_unix(unix_to_date_time(1'700'000'001)), 1'700'000'001);
    EXPECT_FALSE(encode_date_time({2023, 2, 29}));
    EXPECT_EQ(decode_date_time(1e300).year, 9999);
    EXPECT_EQ(decode_date_time(-std::numeric_limits<double>::infinity()).year, 1);
}

TEST(DateTime, PatternsWriteAndReadBack) {
    const TDateTime moment = encode_date_time({2024, 2, 9, 7, 5, 3, 21}).value();
    EXPECT_EQ(format_date_time("yyyyymmdd.hhnnss.zzz", moment), "20240209.070503.021");
    EXPECT_EQ(format_date_time("ddd, d mmmm yy 'at' h:mm", moment), "Fri, 9 February 24 at 7:05");
    for (const char* pattern : {"yyyymmdd.hhnnss.zzz", "dddd dd mmm yyyy HH:nn:ss.zzz"}) {
        EXPECT_EQ(parse_date_time(pattern, format_date_time(pattern, moment)), moment) << pattern;
    }
    EXPECT_EQ(parse_invariant_date_time("1/2/1900 18:00"), 3.75);
    for (const char* text : {"", "13/01/2020", "01/02/2020 x", "25:00"}) {
        EXPECT_FALSE(parse_invariant_date_time(text)) << text;
    }
}

TEST(DateTime, LocalTimeUsesTheOffsetOfItsOwnDate) {
    test::Sandbox sandbox;
    sandbox.set_variable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
    for (const auto& [month, hour] : {std::pair{1, 13}, std::pair{7, 14}}) {
        const TDateTime local = utc_to_local(encode_date_time({2024, month, 15, 12}).value());
        EXPECT_EQ(decode_date_time(local).hour, hour);
        EXPECT_EQ(decode_date_time(local_to_utc(local)), (DateTimeParts{2024, month, 15, 12}));
    }
}

}  // namespace
}  // namespace zorv
