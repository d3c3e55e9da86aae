#include "base/time.h"

#include <cstdio>

namespace ovaro::base {
namespace {

constexpr std::int64_t kSecsPerDay = 86'400;

// Floor division, so that instants before 1970 land on the day and second they belong to.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Proleptic Gregorian calendar via 400-year eras whose years start on 1 March (leap day last).
constexpr std::int64_t days_from_civil(CivilDate date) {
  const std::int64_t year = date.year - (date.month <= 2);
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month_from_march = (date.month + 9) % 12;
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = floor_div(days, 146'097);
  const std::int64_t day_of_era = days - era * 146'097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

static_assert(days_from_civil({1970, 1, 1}) == 0);
static_assert(days_from_civil({2000, 3, 1}) == 11'017);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).day == 31);

constexpr bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DDTHH:MM:SS" without fraction or offset.
std::string date_time(std::int64_t unix_secs) {
  const CivilDate date = civil_from_days(floor_div(unix_secs, kSecsPerDay));
  const std::int64_t second_of_day = floor_mod(unix_secs, kSecsPerDay);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day / 60 % 60), static_cast<long long>(second_of_day % 60));
  return text;
}

// Reads the fields of a time stamp left to right. The first fault sticks: later reads return 0 and
// leave it in place, so the parser reads straight through and checks once at the end.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  unsigned digits(std::size_t count) {
    if (error_) return 0;
    if (text_.size() - pos_ < count) return stop("premature end of input");
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return stop("input contains invalid characters");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    return value;
  }

  // Consumes one of `choices` and returns it.
  char one_of(std::string_view choices) {
    if (error_) return 0;
    if (pos_ == text_.size()) return static_cast<char>(stop("premature end of input"));
    const char c = text_[pos_];
    if (choices.find(c) == std::string_view::npos) return static_cast<char>(stop("input contains invalid characters"));
    ++pos_;
    return c;
  }

  // Skips an optional fraction of the second and returns it in whole milliseconds.
  unsigned fraction_millis() {
    if (error_ || pos_ == text_.size() || text_[pos_] != '.') return 0;
    ++pos_;
    unsigned millis = 0;
    std::size_t count = 0;
    for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++count) {
      if (count < 3) millis = millis * 10 + static_cast<unsigned>(text_[pos_] - '0');
    }
    if (count == 0) return stop(pos_ == text_.size() ? "premature end of input" : "input contains invalid characters");
    if (count > 9) return stop("input contains invalid characters");
    for (; count < 3; ++count) millis *= 10;
    return millis;
  }

  void expect_end() {
    if (!error_ && pos_ != text_.size()) stop("trailing input");
  }

  const char* error() const { return error_; }

 private:
  unsigned stop(const char* error) {
    error_ = error;
    return 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  const char* error_ = nullptr;
};

struct DateTime {
  unsigned year, month, day, hour, minute, second, millis;
};

// "YYYY-MM-DD<separator>HH:MM:SS[.fraction]", the part that every accepted stamp begins with.
DateTime read_date_time(Reader& in, std::string_view separators) {
  DateTime out{};
  out.year = in.digits(4);
  in.one_of("-");
  out.month = in.digits(2);
  in.one_of("-");
  out.day = in.digits(2);
  in.one_of(separators);
  out.hour = in.digits(2);
  in.one_of(":");
  out.minute = in.digits(2);
  in.one_of(":");
  out.second = in.digits(2);
  out.millis = in.fraction_millis();
  return out;
}

bool in_range(const DateTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 60;
}

// Seconds since 1970 of the fields read as a time in UTC.
std::int64_t local_secs(const DateTime& t) {
  return days_from_civil({t.year, t.month, t.day}) * kSecsPerDay + std::int64_t{t.hour} * 3600 +
         std::int64_t{t.minute} * 60 + t.second;
}

}  // namespace

std::string format_rfc3339_millis_z(std::int64_t unix_ms) {
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03lldZ", static_cast<long long>(floor_mod(unix_ms, 1000)));
  return date_time(floor_div(unix_ms, 1000)) + millis;
}

std::string format_rfc3339_secs_offset(std::int64_t unix_secs) { return date_time(unix_secs) + "+00:00"; }

std::string format_rfc3339_nanos_offset(std::int64_t unix_secs, std::uint32_t nanos) {
  char fraction[24];
  std::snprintf(fraction, sizeof fraction, ".%09u+00:00", nanos % 1'000'000'000u);
  return date_time(unix_secs + nanos / 1'000'000'000u) + fraction;
}

std::string format_rfc3339_auto_offset(std::int64_t unix_secs, std::uint32_t nanos) {
  unix_secs += nanos / 1'000'000'000u;
  nanos %= 1'000'000'000u;
  char fraction[16] = "";
  if (nanos % 1'000'000u == 0 && nanos != 0)
    std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1'000'000u);
  else if (nanos % 1'000u == 0 && nanos != 0)
    std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1'000u);
  else if (nanos != 0)
    std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
  return date_time(unix_secs) + fraction + "+00:00";
}

std::string format_rfc3339_nanos_offset(std::chrono::system_clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  return format_rfc3339_nanos_offset(floor_div(since_epoch, 1'000'000'000),
                                     static_cast<std::uint32_t>(floor_mod(since_epoch, 1'000'000'000)));
}

Result<std::int64_t> parse_rfc3339(std::string_view text) {
  Reader in(text);
  const DateTime local = read_date_time(in, "Tt");
  const char zone = in.one_of("Zz+-");
  unsigned offset_hour = 0;
  unsigned offset_minute = 0;
  if (zone == '+' || zone == '-') {
    offset_hour = in.digits(2);
    in.one_of(":");
    offset_minute = in.digits(2);
  }
  in.expect_end();
  if (in.error() != nullptr) return fail(in.error());

  if (!in_range(local) || offset_hour > 23 || offset_minute > 59) return fail("input is out of range");
  const std::int64_t offset_secs =
      (zone == '-' ? -1 : 1) * static_cast<std::int64_t>(offset_hour * 3600 + offset_minute * 60);
  return (local_secs(local) - offset_secs) * 1000 + local.millis;
}

Result<std::int64_t> parse_utc_date_time(std::string_view text) {
  Reader in(text);
  const DateTime utc = read_date_time(in, "T");
  in.expect_end();
  if (in.error() != nullptr) return fail(in.error());
  if (!in_range(utc)) return fail("input is out of range");
  return local_secs(utc) * 1000 + utc.millis;
}

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace ovaro::base
