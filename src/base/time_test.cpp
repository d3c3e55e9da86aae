#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace ovaro::base {
namespace {

struct Instant {
  std::int64_t unix_ms;
  std::string millis_z;
};

// Boundaries of the calendar: before the epoch, leap days, century years that are and are not leap years.
const Instant kInstants[] = {
    {0, "1970-01-01T00:00:00.000Z"},
    {1'797'171'038'123, "2026-12-13T14:10:38.123Z"},
    {-1, "1969-12-31T23:59:59.999Z"},
    {951'825'600'000, "2000-02-29T12:00:00.000Z"},
    {4'107'542'400'000, "2100-03-01T00:00:00.000Z"},
    {-2'203'891'200'000, "1900-03-01T00:00:00.000Z"},
    {-11'670'998'400'000, "1600-02-29T00:00:00.000Z"},
    {1'483'228'799'000, "2016-12-31T23:59:59.000Z"},
    {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
    {-62'135'596'800'000, "0001-01-01T00:00:00.000Z"},
};

TEST(Rfc3339, KnownInstantsFormatAndParseBack) {
  for (const auto& instant : kInstants) {
    SCOPED_TRACE(instant.millis_z);
    EXPECT_EQ(format_rfc3339_millis_z(instant.unix_ms), instant.millis_z);
    EXPECT_EQ(parse_rfc3339(instant.millis_z), instant.unix_ms);
  }
}

TEST(Rfc3339, OffsetFormsCarrySecondsOrNanoseconds) {
  EXPECT_EQ(format_rfc3339_secs_offset(1'797'171'038), "2026-12-13T14:10:38+00:00");
  EXPECT_EQ(format_rfc3339_secs_offset(-1), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(format_rfc3339_nanos_offset(1'797'171'038, 123'456'789), "2026-12-13T14:10:38.123456789+00:00");
  EXPECT_EQ(format_rfc3339_nanos_offset(1'797'171'038, 5), "2026-12-13T14:10:38.000000005+00:00");
  EXPECT_EQ(format_rfc3339_nanos_offset(0, 0), "1970-01-01T00:00:00.000000000+00:00");

  using namespace std::chrono;
  const system_clock::time_point before_epoch{duration_cast<system_clock::duration>(nanoseconds(-1'500'000'000))};
  EXPECT_EQ(format_rfc3339_nanos_offset(before_epoch), "1969-12-31T23:59:58.500000000+00:00");
  const system_clock::time_point stamp{duration_cast<system_clock::duration>(milliseconds(1'797'171'038'123))};
  EXPECT_EQ(format_rfc3339_nanos_offset(stamp), "2026-12-13T14:10:38.123000000+00:00");

  const std::pair<std::uint32_t, const char*> shortest[] = {
      {0, "2026-12-13T14:10:38+00:00"},
      {120'000'000, "2026-12-13T14:10:38.120+00:00"},
      {123'000, "2026-12-13T14:10:38.000123+00:00"},
      {1, "2026-12-13T14:10:38.000000001+00:00"},
      {1'000'000'000, "2026-12-13T14:10:39+00:00"},
  };
  for (const auto& [nanos, text] : shortest) EXPECT_EQ(format_rfc3339_auto_offset(1'797'171'038, nanos), text);
}

// The C library's gmtime is an independent reference for the calendar; it does not depend on TZ.
TEST(Rfc3339, AgreesWithGmtimeAcrossFourCenturies) {
  const std::int64_t first = -11'676'096'000;  // 1600-01-01
  const std::int64_t last = 16'725'225'600;    // 2500-01-01
  for (std::int64_t secs = first; secs < last; secs += 86'400 + 3'607) {
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm parts{};
    ASSERT_NE(gmtime_r(&t, &parts), nullptr);
    char expected[40];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    ASSERT_EQ(format_rfc3339_secs_offset(secs), expected);
    ASSERT_EQ(parse_rfc3339(expected), secs * 1000) << expected;
  }
}

TEST(Rfc3339, ParseAcceptsLowercaseOffsetsAndFractions) {
  const struct {
    const char* text;
    std::int64_t unix_ms;
  } cases[] = {
      {"2026-12-13t14:10:38.123z", 1'797'171'038'123},
      {"2026-12-13T14:10:38+05:30", 1'797'151'238'000},
      {"2026-12-13T14:10:38-08:00", 1'797'199'838'000},
      {"2026-12-13T14:10:38-00:00", 1'797'171'038'000},
      {"2026-12-13T14:10:38+23:59", 1'797'171'038'000 - (23 * 3600 + 59 * 60) * 1000LL},
      {"2026-12-13T14:10:38.1Z", 1'797'171'038'100},
      {"2026-12-13T14:10:38.12Z", 1'797'171'038'120},
      {"2026-12-13T14:10:38.123456789Z", 1'797'171'038'123},  // cut, not rounded
      {"2026-12-13T14:10:38.999999999+00:00", 1'797'171'038'999},
      {"1969-12-31T23:59:59.5Z", -500},
      {"1970-01-01T00:59:59+01:00", -1'000},
      {"2016-12-31T23:59:60Z", 1'483'228'800'000},  // leap second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.unix_ms);
  }
}

TEST(Rfc3339, ParseRejectsMalformedAndImpossibleStamps) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"2026-02-30T00:00:00Z", "input is out of range"},
      {"2026-02-29T00:00:00Z", "input is out of range"},  // not a leap year
      {"2100-02-29T00:00:00Z", "input is out of range"},  // century, not a leap year
      {"2026-04-31T00:00:00Z", "input is out of range"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-00-10T00:00:00Z", "input is out of range"},
      {"2026-01-00T00:00:00Z", "input is out of range"},
      {"2026-01-01T24:00:00Z", "input is out of range"},
      {"2026-01-01T23:60:00Z", "input is out of range"},
      {"2026-01-01T23:59:61Z", "input is out of range"},
      {"2026-01-01T23:59:59+24:00", "input is out of range"},
      {"2026-01-01T23:59:59+01:60", "input is out of range"},
      {"", "premature end of input"},
      {"2026-01-01", "premature end of input"},
      {"2026-01-01T23:59:59", "premature end of input"},
      {"2026-01-01T23:59:59.", "premature end of input"},
      {"2026-01-01T23:59:59+01", "premature end of input"},
      {"2026-01-01 23:59:59Z", "input contains invalid characters"},
      {"2026-1-01T23:59:59Z", "input contains invalid characters"},
      {"+2026-01-01T23:59:59Z", "input contains invalid characters"},
      {"2026-01-01T23:59:59.Z", "input contains invalid characters"},
      {"2026-01-01T23:59:59.1234567891Z", "input contains invalid characters"},
      {"2026-01-01T23:59:59,5Z", "input contains invalid characters"},
      {"2026-01-01T23:59:59+0100", "input contains invalid characters"},
      {"2026-01-01T23:59:59UTC", "input contains invalid characters"},
      {"2026-01-01T23:59:59Z ", "trailing input"},
      {"2026-01-01T23:59:59+01:00Z", "trailing input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed.has_value()) << "parsed as " << parsed.value();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(UtcDateTime, ReadsStampsWithoutAZoneAsUtc) {
  EXPECT_EQ(parse_utc_date_time("2026-12-13T14:10:38"), 1'797'171'038'000);
  EXPECT_EQ(parse_utc_date_time("2026-12-13T14:10:38.5"), 1'797'171'038'500);
  EXPECT_EQ(parse_utc_date_time("1969-12-31T23:59:59.25"), -750);
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"2026-12-13T14:10:38Z", "trailing input"},  // a zone belongs to the RFC 3339 reading
      {"2026-12-13T14:10:38+01:00", "trailing input"},
      {"2026-12-13t14:10:38", "input contains invalid characters"},
      {"2026-12-13 14:10:38", "input contains invalid characters"},
      {"2026-12-13", "premature end of input"},
      {"2026-02-30T00:00:00", "input is out of range"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_utc_date_time(c.text);
    ASSERT_FALSE(parsed.has_value()) << "parsed as " << parsed.value();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(Rfc3339, NowIsTheSystemClockInMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = now_unix_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace ovaro::base
